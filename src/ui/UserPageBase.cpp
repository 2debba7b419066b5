/*
 * Keeps the process-wide user page factory behind a mutex and hands out copies, so that a caller
 * runs the factory without holding the lock.
 */
#include "ui/UserPageBase.h"

#include <mutex>

namespace velmorant {

namespace {
std::mutex factoryMutex;
UserPageFactory installedFactory;
}  // namespace

void SetUserPageFactory(UserPageFactory factory) {
  std::lock_guard lock(factoryMutex);
  installedFactory = std::move(factory);
}

UserPageFactory CurrentUserPageFactory() {
  std::lock_guard lock(factoryMutex);
  if (installedFactory) return installedFactory;
  return [](CMainDlg&, QWidget* parent) -> UserPageBase* { return new BlankUserPage(parent); };
}

}  // namespace velmorant
