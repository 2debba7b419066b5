#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;

namespace velmorant {

// The processor facts found at start: name, measured clock, processor count and four
// features, a missing feature greyed. Filled once, when the page is made.
class CPage_Device : public QWidget {
  Q_OBJECT
 public:
  explicit CPage_Device(QWidget* parent = nullptr);

  // Fills the fields; the sheet runs it once at start.
  void EnsureInitialised();
  // Puts the language texts on the page and its labels (also after a language change).
  void ApplyTexts();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* Field(int id) const;

  bool initialised_ = false;
  QLabel* nameLabel_ = nullptr;
  QLabel* freqLabel_ = nullptr;
  QLabel* countLabel_ = nullptr;
};

}  // namespace velmorant
