#pragma once

#include <QWidget>
#include <functional>

namespace velmorant {

class CMainDlg;

// What the main window needs of the user page, whose own content (account, cache
// marks, switches, language choice) lives with that page.
class UserPageBase : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // The page's own initialisation; the sheet runs it once at start, in tab order.
  virtual void EnsureInitialised() {}
  // The refresh asked for by WM_USER+201: shows the account and saves the settings.
  virtual void OnRefreshUser() = 0;
  // The change of user, as its button starts it (the blank page has none).
  virtual void OnChangeUser() {}
};

// Makes the user page of a main window. The sheet calls it once, while the window is
// being constructed: the page may keep the window but must not use it before its
// EnsureInitialised, which runs when every page exists. Through the window it reaches
// the other pages (Sheet()), ApplyMainTexts, RemoveTrayIcon and CloseClient.
using UserPageFactory = std::function<UserPageBase*(CMainDlg& window, QWidget* parent)>;

// Installs the factory used by every main window made from now on; an empty one
// restores the default, a blank page with a refresh counter.
void SetUserPageFactory(UserPageFactory factory);
UserPageFactory CurrentUserPageFactory();

// The page shown until the account page is installed through SetUserPageFactory.
class BlankUserPage : public UserPageBase {
  Q_OBJECT
 public:
  using UserPageBase::UserPageBase;
  void OnRefreshUser() override { ++refreshes_; }
  int Refreshes() const { return refreshes_; }

 private:
  int refreshes_ = 0;
};

}  // namespace velmorant
