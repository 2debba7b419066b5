#pragma once

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ui/Cdlgchangeuser.h"

namespace velmorant::uitest {

// What one message box showed.
struct SeenBox {
  QString key;  // the box's object name: the language key of its text
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QStringList buttons;  // the texts of its buttons, in the box's order
};

// While it lives, answers every modal window of the window thread: message boxes are
// noted and confirmed; a change-user dialog is handed to `onDialog` (which fills it
// and presses OK or Cancel); anything else is closed.
class ModalDriver {
 public:
  using DialogHandler = std::function<void(Cdlgchangeuser&)>;

  explicit ModalDriver(DialogHandler onDialog = {}) : onDialog_(std::move(onDialog)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }

  const std::vector<SeenBox>& boxes() const { return boxes_; }
  // The answer to a box that asks (Yes and No); the default agrees.
  void AnswerQuestionsWith(QMessageBox::StandardButton answer) { answer_ = answer; }
  int dialogs() const { return dialogs_; }

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      QStringList buttons;
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      boxes_.push_back({box->objectName(), box->windowTitle(), box->text(), box->icon(), buttons});
      QAbstractButton* press = box->button(QMessageBox::Ok);
      if (press == nullptr) press = box->button(answer_);
      if (press != nullptr) {
        press->click();
      } else {
        box->close();
      }
      return;
    }
    if (auto* dialog = qobject_cast<Cdlgchangeuser*>(modal)) {
      // Handled after this timer's slot has returned: Qt does not fire a timer again
      // inside its own slot, and the dialog's OK may open message boxes of its own that
      // this driver must answer. One handler at a time: while it runs (a registration
      // waits for the server, a box is open) the dialog is left alone.
      if (handling_) return;
      handling_ = true;
      QTimer::singleShot(0, &timer_, [this, dialog = QPointer<Cdlgchangeuser>(dialog)] {
        if (dialog != nullptr && dialog->isVisible()) {
          ++dialogs_;
          if (onDialog_) {
            onDialog_(*dialog);
          } else {
            dialog->reject();
          }
        }
        handling_ = false;
      });
      return;
    }
    modal->close();
  }

  DialogHandler onDialog_;
  QMessageBox::StandardButton answer_ = QMessageBox::Yes;
  QTimer timer_;
  std::vector<SeenBox> boxes_;
  int dialogs_ = 0;
  bool handling_ = false;
};

template <typename W>
W* Control(QWidget& parent, const char* id) {
  return parent.findChild<W*>(QString::fromLatin1(id));
}

// Fills the change-user dialog as a user would and presses OK.
struct AccountEntry {
  bool existingUser = false;
  QString name;
  QString password;
  QString repeated;
  QString email;
  int country = -1;  // an item to pick, or none

  void FillAndConfirm(Cdlgchangeuser& dialog) const {
    Control<QRadioButton>(dialog, existingUser ? "2003" : "2002")->click();
    Control<QLineEdit>(dialog, "1011")->setText(name);
    Control<QLineEdit>(dialog, "1010")->setText(password);
    Control<QLineEdit>(dialog, "1012")->setText(repeated);
    Control<QLineEdit>(dialog, "1013")->setText(email);
    if (country >= 0) Control<QComboBox>(dialog, "1028")->setCurrentIndex(country);
    Control<QPushButton>(dialog, "1")->click();
  }
};

// A started client process, killed and reaped when the test ends however it ends.
class ClientProcessGuard {
 public:
  explicit ClientProcessGuard(std::string pidFile) : pidFile_(std::move(pidFile)) {}
  ~ClientProcessGuard() { Kill(); }
  ClientProcessGuard(const ClientProcessGuard&) = delete;
  ClientProcessGuard& operator=(const ClientProcessGuard&) = delete;

  // The client's process id once its start script has written it; 0 before.
  pid_t Pid() {
    if (pid_ == 0) {
      std::ifstream in(pidFile_);
      long pid = 0;
      if (in >> pid) pid_ = static_cast<pid_t>(pid);
    }
    return pid_;
  }
  void Kill();

 private:
  std::string pidFile_;
  pid_t pid_ = 0;
};

// A shell script that starts `client` on `processors` (a taskset list) with `arguments` added to
// its own, writing the client's process id to `pidFile` first (exec keeps the id).
std::string WriteClientStarter(const std::string& path, const std::string& client,
                               const std::string& pidFile, const std::string& arguments,
                               const std::string& processors);

}  // namespace velmorant::uitest
