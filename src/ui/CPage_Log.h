#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace velmorant {

// One line of the log view with its colour (COLORREF, 0x00BBGGRR).
struct LogViewLine {
  std::u16string text;
  std::uint32_t colour = 0;
};

// The live log: one line per entry in its level's colour, the view following the
// newest line. It keeps the newest kMaxLines lines so that a client that runs for
// months does not grow without bound.
class CPage_Log : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxLines = 10000;

  explicit CPage_Log(QWidget* parent = nullptr);

  // Window thread only.
  void AppendLines(const std::vector<LogViewLine>& lines);
  void ApplyTexts();
  QPlainTextEdit* View() const { return view_; }

 private:
  QPlainTextEdit* view_;
};

}  // namespace velmorant
