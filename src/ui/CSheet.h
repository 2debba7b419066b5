#pragma once

#include <QTabWidget>
#include <array>

#include "state/ClientState.h"

namespace velmorant {

class CMainDlg;
class CPage_CPU;
class CPage_Device;
class CPage_Log;
class UserPageBase;

// The property sheet of the main window. Tabs, fixed at construction: user, device,
// one "P<i>" for each slot below the processor count whose Init is on, log. Tab titles
// are looked up once, here.
class CSheet : public QTabWidget {
  Q_OBJECT
 public:
  CSheet(CMainDlg& window, QWidget* parent);
  ~CSheet() override;

  // Makes every page active once, in tab order, so that each page's initialisation
  // runs now; then the page that was active before is active again.
  void CreateAllPages();

  UserPageBase* UserPage() const { return user_; }
  CPage_Device* DevicePage() const { return device_; }
  CPage_Log* LogPage() const { return log_; }
  // The page of slot i, or null when the slot has no page.
  CPage_CPU* ProcessorPage(int slot) const;

 private:
  UserPageBase* user_ = nullptr;
  CPage_Device* device_ = nullptr;
  std::array<CPage_CPU*, kProcessorSlots> processors_{};
  CPage_Log* log_ = nullptr;
};

}  // namespace velmorant
