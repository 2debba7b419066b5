#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <vector>

namespace velmorant::testing {

// What one modal message box showed.
struct SeenMessageBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  bool hasOkButton;
};

// While it lives, presses OK on every modal message box that appears (or closes any
// other modal window) and remembers what each box showed.
class MessageBoxCloser {
 public:
  MessageBoxCloser() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { CloseActive(); });
    timer_.start();
  }

  const std::vector<SeenMessageBox>& seen() const { return seen_; }
  const std::vector<QString>& otherWindowTitles() const { return otherWindows_; }

 private:
  void CloseActive() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      seen_.push_back({box->windowTitle(), box->text(), box->icon(), ok != nullptr});
      if (ok != nullptr)
        ok->click();
      else
        box->close();
      return;
    }
    otherWindows_.push_back(modal->windowTitle());
    modal->close();
  }

  QTimer timer_;
  std::vector<SeenMessageBox> seen_;
  std::vector<QString> otherWindows_;
};

}  // namespace velmorant::testing
