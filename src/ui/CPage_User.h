#pragma once

#include <QSpinBox>
#include <functional>
#include <string>

#include "ui/UserPageBase.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmorant {

class CMainDlg;

// An up-down control with its number buddy: the number is shown in a read-only field
// and changes only by the arrows, the arrow keys or Page Up/Down.
class CacheMarkSpinBox : public QSpinBox {
  Q_OBJECT
 public:
  // `buddyId` names the field that shows the number.
  CacheMarkSpinBox(const char* buddyId, QWidget* parent);
  QLineEdit* Buddy() const { return lineEdit(); }

 protected:
  // The wheel would change a mark while the user only scrolls past it.
  void wheelEvent(QWheelEvent* event) override;
};

// The account page of the sheet: name, credit and counters, the two cache marks, the
// autorun and no-download switches, Download Now and Upload Now, the change of user
// and the interface language. Every refresh recounts the cache and writes the
// settings. All of it runs on the window thread.
class CPage_User : public UserPageBase {
  Q_OBJECT
 public:
  CPage_User(CMainDlg& window, QWidget* parent);

  void EnsureInitialised() override;
  // WM_USER+201.
  void OnRefreshUser() override;
  void ApplyTexts();

  bool Initialized() const { return initialized_; }
  // The program a change of user starts; empty: the running executable.
  void SetSuccessorExecutable(std::string path) { successor_ = std::move(path); }
  // The computing pause's buttons: "pause" (or "resume"), "pausehour", "preferences";
  // their texts follow every ApplyTexts and every call of the relabel hook.
  QPushButton* AddPauseButtons(std::function<void()> relabel);

  // Handlers.
  void OnChangeUser() override;
  void OnLanguageChanged(int index);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  // Shows the figures of the last refresh once the page can be seen (its tab made
  // current, its window shown or back from being minimised).
  void ShowHeldChanges();

  CMainDlg& window_;
  bool initialized_ = false;  // the mark handlers do nothing until it is set
  bool initStarted_ = false;
  bool figuresHeld_ = false;        // a refresh came while the page could not be seen
  QLineEdit* name_ = nullptr;       // 1011
  QLineEdit* credit_ = nullptr;     // 1012
  QLineEdit* downloads_ = nullptr;  // 1013
  QLineEdit* uploads_ = nullptr;    // 1014
  QLineEdit* cache_ = nullptr;      // 1023
  QComboBox* languages_ = nullptr;  // 1028

  QLabel* nameLabel_ = nullptr;
  QLabel* creditLabel_ = nullptr;         // 2007
  QLabel* downloadLabel_ = nullptr;       // 2008
  QLabel* uploadLabel_ = nullptr;         // 2009
  QLabel* cacheLabel_ = nullptr;          // 2010
  QPushButton* changeUser_ = nullptr;     // 1015
  QPushButton* downloadNow_ = nullptr;    // 1016
  QPushButton* uploadNow_ = nullptr;      // 1017
  QCheckBox* noDownload_ = nullptr;       // 1020
  QLabel* cacheSentence1_ = nullptr;      // 1024
  CacheMarkSpinBox* lowMark_ = nullptr;   // 1021, buddy 1010
  QLabel* cacheSentence2_ = nullptr;      // 1025
  CacheMarkSpinBox* highMark_ = nullptr;  // 1022, buddy 1018
  QLabel* cacheSentence3_ = nullptr;      // 1026
  QLabel* languageLabel_ = nullptr;       // 1027
  QCheckBox* autorun_ = nullptr;          // 1019
  QLabel* cacheWarning_ = nullptr;        // shown while cache.txt cannot be saved
  std::string successor_;
  std::function<void()> relabelPause_;  // the pause buttons' texts
};

// Makes every main window made from now on carry this page as its user page.
void InstallUserPage();

}  // namespace velmorant
