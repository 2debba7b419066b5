#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class QCheckBox;
class QPalette;
class QPlainTextEdit;

namespace velmorant {

// One line of the log view with its entry's level (0 info, 1 warning, 2 error).
struct LogViewLine {
  std::u16string text;
  std::int32_t level = 0;
};

// The live log: one line per entry in its level's colour, the view following the
// newest line. It keeps the newest kMaxLines lines so that a client that runs for
// months does not grow without bound. Lines can be selected and copied, and a switch
// hides the info lines so that warnings and errors stand out.
class CPage_Log : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxLines = 10000;

  explicit CPage_Log(QWidget* parent = nullptr);

  // The colour of a level's lines on `palette`: info in the palette's own text colour,
  // warnings magenta and errors red, each as light or as dark as it takes to read well
  // on the palette's base (a contrast of at least 4.5 to 1), on light and dark themes.
  static QColor LevelColour(int level, const QPalette& palette);

  // Window thread only. While the page cannot be seen, lines are held (the newest
  // kMaxLines of them) and go into the view when it is shown (its tab made current,
  // its window shown or back from being minimised).
  void AppendLines(const std::vector<LogViewLine>& lines);
  std::size_t HeldLineCount() const { return held_.size(); }
  void ApplyTexts();
  // Hides (or shows again) the info lines.
  void SetOnlyWarningsAndErrors(bool only);
  QPlainTextEdit* View() const { return view_; }
  QCheckBox* Filter() const { return filter_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowHeldLines();
  void Insert(const std::vector<LogViewLine>& lines);
  void Recolour();

  QPlainTextEdit* view_;
  QCheckBox* filter_;
  std::deque<LogViewLine> held_;
};

}  // namespace velmorant
