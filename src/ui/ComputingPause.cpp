/*
 * Reduces the stored preferences and the monitor's reports to one current reason, and starts or
 * stops the processors when that reason appears or goes away. User actions write the store first
 * and then go through Weigh, which saves, wakes the monitor and reports a user pause directly.
 * Monitor reports arrive as queued calls; both paths meet in OnReason, the one place that changes
 * the reason. StartWith must have run before a CPU limit or a monitor takes effect, which is why
 * both pointers are tested for null elsewhere.
 */
#include "ui/ComputingPause.h"

#include <QDBusConnection>
#include <QMetaObject>
#include <ctime>

#include "log/EventLog.h"
#include "platform/TextCodec.h"
#include "prefs/CpuLimiter.h"
#include "prefs/LogindIdleSource.h"
#include "prefs/MutterIdleSource.h"
#include "prefs/OrphanedSlaves.h"
#include "prefs/PreferenceMonitor.h"
#include "prefs/ScreenSaverIdleSource.h"
#include "prefs/UPowerBatterySource.h"
#include "prefs/X11IdleSource.h"
#include "settings/SettingsStore.h"
#include "slave/ProcessorController.h"
#include "state/ClientState.h"
#include "ui/CPage_CPU.h"
#include "ui/CSheet.h"

namespace velmorant {

namespace {

constexpr int kTakeWorkDelayMs = 100;

// Seconds since the epoch, the unit in which PausedUntil is kept.
std::int64_t Now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::u16string Lookup(std::u16string_view key) {
  return Client().Languages.Lookup(key);
}

}  // namespace

ComputingPause::ComputingPause(CSheet& sheet, PreferenceStore& store, QObject* parent)
    : QObject(parent), sheet_(sheet), store_(store) {}

// The monitor and the limiter hold callbacks into this object, so both end here while it is still
// whole.
ComputingPause::~ComputingPause() {
  monitor_.reset();
  limiter_.reset();
}

namespace {
bool NeedsDesktop(const PreferenceValues& prefs) {
  return prefs.IdleOnly || prefs.NotOnBattery;
}
}  // namespace

std::unique_ptr<PreferenceMonitor> ComputingPause::DesktopMonitor(PreferenceStore& store,
                                                                  ComputingPause& pause,
                                                                  bool desktop) {
  MonitorParts parts;
  if (desktop) {
    const QDBusConnection session = QDBusConnection::sessionBus();
    const QDBusConnection system = QDBusConnection::systemBus();
    // GNOME's monitor first (Wayland), then the desktops' common one, then logind's
    // hint, then the X server.
    parts.idleSources.push_back(std::make_unique<MutterIdleSource>(session));
    parts.idleSources.push_back(std::make_unique<ScreenSaverIdleSource>(session));
    parts.idleSources.push_back(std::make_unique<LogindIdleSource>(system));
    parts.idleSources.push_back(std::make_unique<X11IdleSource>());
    parts.battery = std::make_unique<UPowerBatterySource>(system);
  }
  ComputingPause* self = &pause;
  parts.slaves = [self] { return ComputingSlaves(*self); };
  parts.changed = [self](PauseReason reason) {
    // Queued, so OnReason runs later on this object's thread and never inside the monitor's own
    // call; Qt drops the call if this object is destroyed first.
    QMetaObject::invokeMethod(
        self, [self, reason] { self->OnReason(reason); }, Qt::QueuedConnection);
  };
  parts.log = [](int level, const std::u16string& key, const std::string& detail) {
    std::u16string line = Lookup(key);
    if (!detail.empty()) line += u" " + Utf8ToUtf16(detail);
    WriteLog(level, CH_GLOBAL, line);
  };
  return std::make_unique<PreferenceMonitor>(store, std::move(parts));
}

void ComputingPause::Start() {
  ContinueOrphanedSlaves();
  // Remembered so that ApplyPreferences can tell when the monitor must be rebuilt.
  desktopMonitor_ = NeedsDesktop(store_.Get());
  StartWith(DesktopMonitor(store_, *this, desktopMonitor_));
  ownMonitor_ = true;
}

void ComputingPause::StartWith(std::unique_ptr<PreferenceMonitor> monitor) {
  const PreferenceValues prefs = store_.Get();
  if (UserPauseHolds(prefs, Now())) {
    // A pause kept from the last run holds before any slot takes a work unit.
    OnReason(prefs.PausedUntil == 0 ? PauseReason::User : PauseReason::UserUntil);
  }
  limiter_ = std::make_unique<CpuLimiter>([this] { return ComputingSlaves(*this); });
  limiter_->SetLimit(prefs.CpuLimit);
  monitor_ = std::move(monitor);
}

bool ComputingPause::UserPaused() const {
  return UserPauseHolds(store_.Get(), Now());
}

std::u16string ComputingPause::ReasonText() const {
  if (reason_ == PauseReason::None) return {};
  std::u16string text = Lookup(PauseReasonKey(reason_));
  if (reason_ == PauseReason::UserUntil) {
    const std::time_t until = static_cast<std::time_t>(store_.Get().PausedUntil);
    std::tm local{};
    char clock[16] = {};
    if (localtime_r(&until, &local) != nullptr) std::strftime(clock, sizeof clock, "%H:%M", &local);
    text += u" " + Utf8ToUtf16(clock);
  }
  return text;
}

// Reports only a user pause that holds. The end of one is left to the monitor, since another rule
// may still keep the processors paused; after Resume, Paused() can therefore stay true until the
// monitor reports.
void ComputingPause::Weigh() {
  SaveSettings();
  if (monitor_) monitor_->Wake();
  // The user's own pause shows at once, not a poll later.
  const PreferenceValues prefs = store_.Get();
  if (UserPauseHolds(prefs, Now()))
    OnReason(prefs.PausedUntil == 0 ? PauseReason::User : PauseReason::UserUntil);
}

void ComputingPause::PauseNow() {
  PauseComputing(store_);
  Weigh();
}

void ComputingPause::PauseForHour() {
  PauseComputingFor(store_, Now(), kPauseHourSeconds);
  Weigh();
}

void ComputingPause::Resume() {
  ResumeComputing(store_);
  Weigh();
}

void ComputingPause::ApplyPreferences(const PreferenceValues& values) {
  PreferenceValues kept = values;
  const PreferenceValues now = store_.Get();
  kept.Paused = now.Paused;  // the dialog does not touch the pause
  kept.PausedUntil = now.PausedUntil;
  store_.Set(kept);
  if (limiter_) limiter_->SetLimit(store_.Get().CpuLimit);
  // Rebuilt only when the need for desktop services flips: turning on IdleOnly with NotOnBattery
  // off does so, adding NotOnBattery afterwards does not. A monitor passed to StartWith by the
  // caller is kept.
  if (ownMonitor_ && NeedsDesktop(kept) != desktopMonitor_) {
    desktopMonitor_ = NeedsDesktop(kept);
    // The old monitor ends before the new one is built; assignment alone would let both exist for
    // a moment.
    monitor_.reset();
    monitor_ = DesktopMonitor(store_, *this, desktopMonitor_);
  }
  Weigh();
}

// A repeated reason is ignored, so Weigh and the monitor may both report the same one. Going from
// None to User applies the pause; going from User to UserUntil only logs the new reason and emits
// the signal, leaving the processors alone.
void ComputingPause::OnReason(PauseReason reason) {
  if (reason == reason_) return;
  const bool wasPaused = Paused();
  reason_ = reason;
  if (wasPaused != Paused()) {
    WriteLog(LOG_INFO, CH_GLOBAL, Lookup(Paused() ? u"pausestart" : u"pauseend"));
    // No slave sits stopped by the limit while its Stop waits for the answer.
    if (limiter_) limiter_->Hold(true);
    ApplyPause(Paused(), *this);
    if (limiter_) limiter_->Hold(false);
  }
  if (Paused()) WriteLog(LOG_INFO, CH_GLOBAL, ReasonText());
  ReasonChanged();
}

// Clamped to the slot table: -1 gives 0, and a count above kProcessorSlots gives kProcessorSlots.
int ComputingPause::Count() const {
  const int count = Client().DeviceInfo.ProcessorCount;
  return count < 0 ? 0 : count > kProcessorSlots ? kProcessorSlots : count;
}

ProcessorController* ComputingPause::Controller(int slot) const {
  CPage_CPU* page = sheet_.ProcessorPage(slot);
  return page == nullptr ? nullptr : &page->Controller();
}

// Starts the page's timer 1, the one a cancelled change of user also sets, so work is taken after
// this call has returned. A slot without a page is skipped.
void ComputingPause::TakeWorkSoon(int slot) {
  if (CPage_CPU* page = sheet_.ProcessorPage(slot)) page->SetTimer(1, kTakeWorkDelayMs);
}

}  // namespace velmorant
