/*
 * Assembles the tabs from the client state and owns their pages. The constructor resets the slots'
 * states before making pages, and the destructor deletes the processor pages ahead of the rest.
 */
#include "ui/CSheet.h"

#include "ui/CPage_CPU.h"
#include "ui/CPage_Device.h"
#include "ui/CPage_Log.h"
#include "ui/QtText.h"
#include "ui/UserPageBase.h"

namespace velmorant {

CSheet::CSheet(CMainDlg& window, QWidget* parent) : QTabWidget(parent) {
  setObjectName(QStringLiteral("sheet"));
  ClientState& client = Client();
  const LanguageTable& lang = client.Languages;
  int count = client.DeviceInfo.ProcessorCount;
  if (count > kProcessorSlots) count = kProcessorSlots;
  for (int i = 0; i < count; ++i) client.ProcessorRuntime[i].State = Uninitialized;

  user_ = CurrentUserPageFactory()(window, this);
  addTab(user_, ToQString(lang.Lookup(u"user")));
  device_ = new CPage_Device(this);
  addTab(device_, ToQString(lang.Lookup(u"device")));
  for (int i = 0; i < count; ++i) {
    // Skipped slots leave null in the array but no gap in the tabs: with slots 0 and 2 on, P0 is
    // tab 2 and P2 is tab 3.
    if (!client.ProcessorSettings[i].Init.load()) continue;
    processors_[i] = new CPage_CPU(i, this);
    addTab(processors_[i], QStringLiteral("P%1").arg(i));
  }
  log_ = new CPage_Log(this);
  addTab(log_, ToQString(lang.Lookup(u"log")));
}

CSheet::~CSheet() {
  // The processor pages go first: their controllers end the slots' monitor threads,
  // which may still be talking to the window.
  for (CPage_CPU*& page : processors_) {
    delete page;
    page = nullptr;
  }
}

CPage_CPU* CSheet::ProcessorPage(int slot) const {
  if (slot < 0 || slot >= kProcessorSlots) return nullptr;
  return processors_[slot];
}

// The direct calls matter while the window is hidden, when switching tabs brings no show event.
// The log page needs no such step.
void CSheet::CreateAllPages() {
  const int active = currentIndex();
  for (int i = 0; i < count(); ++i) {
    setCurrentIndex(i);
    QWidget* page = widget(i);
    if (page == user_) {
      user_->EnsureInitialised();
    } else if (page == device_) {
      device_->EnsureInitialised();
    } else if (auto* cpu = qobject_cast<CPage_CPU*>(page)) {
      cpu->EnsureInitialised();
    }
  }
  setCurrentIndex(active < 0 ? 0 : active);
}

}  // namespace velmorant
