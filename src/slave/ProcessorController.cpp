#include "slave/ProcessorController.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "slave/LiveChannel.h"
#include "slave/ProgressFormat.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

constexpr int kLaunchDelayMs = 1000;
constexpr int kTakeWorkDelayMs = 500;
constexpr int kStartDelayMs = 100;
constexpr int kWaitingRetryMs = 1200000;
// How long a command's caller waits for the receiving thread (idle priority, easily
// starved) to store what the slave sent before its answer.
constexpr std::chrono::milliseconds kMessageDrainLimit{2000};

std::atomic<long long> hungLimitMs{ProcessorController::kDefaultHungLimit.count()};

// What the controller's calls turn into once nothing may reach the page any more.
NullProcessorPageView detachedView;

std::u16string Lookup(const char16_t* key) {
  return Client().Languages.Lookup(key);
}

std::string Format(const char* format, long long value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

ProcessorController::ProcessorController(int processorIndex) : index_(processorIndex) {
  if (processorIndex < 0 || processorIndex >= kProcessorSlots)
    throw std::invalid_argument("processor index outside 0..7");
}

ProcessorController::~ProcessorController() {
  closing_.store(true);
  {
    std::lock_guard lock(channelMutex_);
    if (channel_) channel_->process.Kill(SIGKILL);
  }
  if (exitThread_.joinable()) exitThread_.join();
}

void ProcessorController::SetHungLimit(std::chrono::milliseconds limit) {
  hungLimitMs.store(limit.count());
}

void ProcessorController::Abandon() {
  closing_.store(true);
  abandoned_.store(true);
}

EventWait ProcessorController::WaitUnlessAbandoned(const EventFd& event, EventReset reset,
                                                   int peerFd, int timeoutMs) const {
  constexpr int kSliceMs = 100;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (abandoned_.load()) return EventWait::Timeout;
    int slice = kSliceMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      slice = static_cast<int>(std::clamp<long long>(left, 0, kSliceMs));
    }
    const EventWait wait = event.Wait(reset, peerFd, slice);
    if (wait != EventWait::Timeout) return wait;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return wait;
  }
}

void ProcessorController::AttachView(ProcessorPageView* view) {
  view_.store(view);
}

int ProcessorController::Index() const {
  return index_;
}

pid_t ProcessorController::SlavePid() const {
  std::lock_guard lock(channelMutex_);
  return channel_ ? channel_->process.Pid() : -1;
}

ProcessorRuntime& ProcessorController::Runtime() const {
  return Client().ProcessorRuntime[index_];
}

ProcessorPageView& ProcessorController::Page() const {
  ProcessorPageView* view = view_.load();
  if (view == nullptr || closing_.load()) return detachedView;
  return *view;
}

void ProcessorController::Log(int level, const std::string& utf8) const {
  WriteLog(level, CH_PROCESSOR + index_, std::string_view(utf8));
}

void ProcessorController::LogKey(int level, const char16_t* key) const {
  WriteLog(level, CH_PROCESSOR + index_, Lookup(key));
}

bool ProcessorController::SetStateUnlessEnded(std::int32_t state) {
  std::atomic<std::int32_t>& word = Runtime().State;
  std::int32_t seen = word.load();
  while (seen != Uninitialized)
    if (word.compare_exchange_weak(seen, state)) return true;
  return false;
}

bool ProcessorController::HasLiveSlaveLocked() const {
  return channel_ && !channel_->process.HasEnded() && Runtime().State.load() != Uninitialized;
}

void ProcessorController::OnInitDialog() {
  ApplyTexts(false);
  Page().SetText(IDC_STATUS, Lookup(u"uninitialized"));
  Runtime().State.store(Uninitialized);
  Page().SetTimer(0, kLaunchDelayMs);
}

void ProcessorController::OnTimer(int timerId) {
  ProcessorSettings& settings = Client().ProcessorSettings[index_];
  // Once the client is ending no slot launches or takes work any more.
  if (closing_.load()) return;
  switch (timerId) {
    case 0: {
      Page().KillTimer(0);
      const int r = InitSlave();
      Log(LOG_TRACE, Format("Init ret=%lld", r));
      if (r != 0) {
        Page().SetButtonCaption(Lookup(u"initfailed"));
        return;
      }
      LogKey(LOG_INFO, u"compinit");
      if (settings.Enable.load()) {
        Page().SetTimer(1, kTakeWorkDelayMs);
      } else {
        Page().SetButtonCaption(Lookup(u"start"));
        Page().SetButtonEnabled(true);
      }
      return;
    }
    case 1: {
      Page().KillTimer(1);
      // Armed after a finished or failed unit, a launch or a download while Enable was
      // on: a Stop since then has the last word, and Start sets Enable itself.
      if (!settings.Enable.load()) return;
      std::lock_guard lock(channelMutex_);
      // Armed before the slave ended, or by the download thread while the slot has no
      // slave: nothing to take a work unit for.
      if (!HasLiveSlaveLocked()) return;
      Page().SetButtonEnabled(false);
      AssignAndBeginLocked();
      return;
    }
    case 2: {
      Page().KillTimer(2);
      if (Runtime().State.load() != Waiting || !settings.Enable.load() || !settings.Init.load())
        return;
      std::lock_guard lock(channelMutex_);
      if (!HasLiveSlaveLocked()) return;
      Page().SetButtonEnabled(false);
      if (AssignAndBeginLocked() != 0) Page().SetTimer(2, kWaitingRetryMs);
      return;
    }
    default:
      return;
  }
}

int ProcessorController::AssignAndBegin() {
  std::lock_guard lock(channelMutex_);
  return AssignAndBeginLocked();
}

int ProcessorController::AssignAndBeginLocked() {
  ProcessorRuntime& rt = Runtime();
  if (rt.State.load() == Processing) {
    Page().SetText(IDC_STATUS, Lookup(u"processing"));
    Page().SetButtonCaption(Lookup(u"stop"));
    Page().SetButtonEnabled(true);
    return -1;
  }
  if (!HasLiveSlaveLocked()) return kSlaveEnded;
  if (held_.load()) {
    // Stop stays offered: a click on it is the user's own Stop, kept after the hold.
    Page().SetText(IDC_STATUS, Lookup(u"paused"));
    Page().SetButtonCaption(Lookup(u"stop"));
    Page().SetButtonEnabled(true);
    return kHeld;
  }
  // A slot that waits already said so: every download and retry tries again, and
  // repeating the two lines each time would bury the log.
  const bool waitedAlready = rt.State.load() == Waiting;
  if (!waitedAlready) LogKey(LOG_INFO, u"assignwu");
  if (AssignWU(index_) != 0) {
    if (!waitedAlready) LogKey(LOG_WARN, u"nowuincache");
    if (!SetStateUnlessEnded(Waiting)) return 1;  // the slave ended meanwhile
    if (Client().CanDownload.load()) Client().EV_download.Set();
    Page().SetTimer(2, kWaitingRetryMs);
    Page().SetText(IDC_STATUS, Lookup(u"waiting"));
    Page().SetButtonCaption(Lookup(u"stop"));
    Page().SetButtonEnabled(true);
    return 1;
  }
  const int r = BeginCompLocked(rt.Values());
  Log(LOG_TRACE, Format("Start COMP ret=%lld", r));
  if (r == kSlaveEnded) {
    // The work unit stays cached as of its last checkpoint; the slot is back where a
    // slave's end leaves it, and the exit thread shows that.
    Log(LOG_TRACE, "Can not do computation");
    rt.State.store(Uninitialized);
    return r;
  }
  if (r != 0) {
    Log(LOG_TRACE, "Can not do computation");
    DropRefusedUnit();
    if (SetStateUnlessEnded(Ready)) {
      Page().SetText(IDC_STATUS, Lookup(u"cannotcomp"));
      Page().SetButtonCaption(Lookup(u"start"));
      Page().SetButtonEnabled(true);
    }
    return r;
  }
  LogKey(LOG_INFO, u"begincomp");
  Page().SetText(IDC_FROM, U16(std::to_string(rt.From.load())));
  Page().SetText(IDC_TO, U16(std::to_string(rt.To.load())));
  Page().SetText(IDC_WUID, Utf8ToUtf16(rt.ID.Get()));
  Page().SetText(IDC_EXPTIME, rt.ExpireDate.Get());
  Page().SetText(IDC_STATUS, Lookup(u"processing"));
  Page().SetButtonCaption(Lookup(u"stop"));
  Page().SetButtonEnabled(true);
  Page().SendRefreshCpu();
  return 0;
}

bool ProcessorController::ExchangeLocked(std::uint32_t code, const WorkUnitValues* values,
                                         std::int32_t& result,
                                         std::chrono::steady_clock::time_point deadline) {
  LiveChannel* channel = channel_.get();
  if (channel == nullptr || channel->process.HasEnded()) return false;
  SlaveCommand& area = channel->Block()->command;
  area.code = code;
  if (values != nullptr) area.values = *values;
  area.sync = 1;
  if (code == CMD_BEGINCOMP && values != nullptr) {
    auto unit = std::make_shared<UnitIdentity>();
    unit->id = Runtime().ID.Get();
    unit->param = values->Param;
    unit->from = values->From;
    unit->to = values->To;
    attribution_.Begin(std::move(unit), channel->message);
  }
  if (!channel->command.Set()) return false;

  const auto now = std::chrono::steady_clock::now();
  auto answerBy = now + std::chrono::milliseconds(hungLimitMs.load());
  if (deadline != std::chrono::steady_clock::time_point{} && deadline < answerBy)
    answerBy = deadline;
  const int waitMs = static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(answerBy - now).count()));
  const EventWait wait = WaitUnlessAbandoned(channel->commandDone, EventReset::Automatic,
                                             channel->SlavePidFd(), waitMs);
  if (wait == EventWait::Timeout) {
    if (abandoned_.load()) return false;
    if (deadline == std::chrono::steady_clock::time_point{} || answerBy < deadline) {
      // A slave that lives but does not answer would hold its slot for good: it is
      // ended, and its exit thread recovers the slot like one that died.
      Log(LOG_WARN, Format("The compute process did not answer within %lld ms and is ended.",
                           static_cast<long long>(hungLimitMs.load())));
      channel->process.Kill(SIGKILL);
    }
    return false;
  }
  if (wait != EventWait::Signalled) return false;
  result = area.result;
  const std::uint64_t ticket = code == CMD_STOPCOMP ? attribution_.Stopped(channel->message)
                                                    : attribution_.Answered(channel->message);
  // Whatever the slave sent before its answer is stored before the caller goes on, so
  // that a checkpoint reaches the cache before the slot's next unit is chosen.
  auto drainBy = std::chrono::steady_clock::now() + kMessageDrainLimit;
  if (deadline != std::chrono::steady_clock::time_point{} && deadline < drainBy) drainBy = deadline;
  attribution_.WaitApplied(ticket, drainBy);
  return true;
}

int ProcessorController::BeginComp(const WorkUnitValues& values) {
  std::lock_guard lock(channelMutex_);
  return BeginCompLocked(values);
}

int ProcessorController::BeginCompLocked(const WorkUnitValues& values) {
  if (Runtime().State.load() != Processing) return -1;
  messageCheck_.Begin(Runtime().ID.Get(), values);  // before the slave can answer
  std::int32_t r = 0;
  if (!ExchangeLocked(CMD_BEGINCOMP, &values, r)) return kSlaveEnded;
  // An accepted unit leaves the state Processing, as it was before the exchange. It is
  // not stored again: a slave may report an error or a finished unit before this thread
  // wakes, and its monitor has then already moved the slot on to Ready; storing
  // Processing over that would strand the slot with nothing computing.
  return r;
}

int ProcessorController::StopComp() {
  std::lock_guard lock(channelMutex_);
  return StopCompLocked();
}

int ProcessorController::StopCompLocked() {
  std::int32_t r = 0;
  if (!ExchangeLocked(CMD_STOPCOMP, nullptr, r)) {
    // No slave answers: the slot shows what the slave's end leaves.
    Page().SetText(IDC_STATUS, Lookup(u"uninitialized"));
    Page().SetButtonEnabled(false);
    return kSlaveEnded;
  }
  if (SetStateUnlessEnded(Ready)) {
    Page().SetButtonCaption(Lookup(u"start"));
    Page().SetButtonEnabled(true);
    Page().SetText(IDC_STATUS, Lookup(u"ready"));
  }
  return r;
}

void ProcessorController::OnStartStop() {
  ProcessorSettings& settings = Client().ProcessorSettings[index_];
  // A click that comes after the end began changes nothing: Enable is kept as it was.
  if (closing_.load()) return;
  const bool start = Page().ButtonCaption() == Lookup(u"start");
  Page().SetButtonEnabled(false);
  if (start) {
    settings.Enable.store(true);
    Page().SetTimer(1, kStartDelayMs);
  } else {
    Page().SetText(IDC_STATUS, Lookup(u"stopping"));
    Page().Repaint();
    settings.Enable.store(false);
    // A take-work timer armed before the Stop must not start the slot again.
    Page().KillTimer(1);
    if (Runtime().State.load() != Waiting) {
      StopComp();
    } else {
      Page().KillTimer(2);
      if (SetStateUnlessEnded(Ready)) {
        Page().SetButtonCaption(Lookup(u"start"));
        Page().SetButtonEnabled(true);
        Page().SetText(IDC_STATUS, Lookup(u"ready"));
      }
    }
    LogKey(LOG_INFO, u"stopcomp");
  }
  // Written off this thread, so that Enable persists across runs without a disk wait.
  SaveSettingsSoon();
}

int ProcessorController::StopComputing() {
  if (closing_.load()) return kSlaveEnded;
  Page().KillTimer(1);
  if (Runtime().State.load() == Waiting) {
    Page().KillTimer(2);
    if (SetStateUnlessEnded(Ready)) {
      Page().SetButtonCaption(Lookup(u"start"));
      Page().SetButtonEnabled(true);
      Page().SetText(IDC_STATUS, Lookup(u"ready"));
    }
    return 0;
  }
  return StopComp();
}

void ProcessorController::ResumeComputing() {
  if (!closing_.load() && Client().ProcessorSettings[index_].Enable.load())
    Page().SetTimer(1, kStartDelayMs);
}

void ProcessorController::StopForExit(std::chrono::steady_clock::time_point deadline) {
  closing_.store(true);
  std::unique_lock lock(channelMutex_, std::defer_lock);
  // A launch or a hung command may hold the channel; the slot is not computing then.
  // Polled with try_lock: a timed lock would wait just the same, but the race detector
  // does not see it as a lock.
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!HasLiveSlaveLocked() || Runtime().State.load() != Processing) return;
  std::int32_t r = 0;
  if (ExchangeLocked(CMD_STOPCOMP, nullptr, r, deadline)) SetStateUnlessEnded(Ready);
}

void StopSlotsForExit(const std::vector<ProcessorController*>& slots,
                      std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::vector<std::thread> stops;
  for (ProcessorController* slot : slots)
    if (slot != nullptr) stops.emplace_back([slot, deadline] { slot->StopForExit(deadline); });
  for (std::thread& t : stops) t.join();
}

int ProcessorController::OnRefreshCPU() {
  const ProcessorRuntime& rt = Runtime();
  const WorkUnitValues v = rt.Values();
  Page().SetText(IDC_CURRENT, U16(std::to_string(v.Current)));
  Page().SetText(IDC_CPUTIME, FormatCpuTime(v.CpuTime));
  Page().SetText(IDC_OPS, U16(std::to_string(v.Opn)));
  const double fraction = FractionDone(v.From, v.Current, v.To);
  Page().SetText(IDC_PERCENT, FormatPercent(fraction));
  Page().SetProgress(ProgressPosition(fraction));
  return 0;
}

void ProcessorController::ApplyTexts(bool relabel) {
  struct Label {
    int id;
    const char16_t* key;
  };
  static constexpr Label kLabels[] = {
      {IDC_STATUS_LABEL, u"status"},
      {IDC_LABEL_ID, u"id"},
      {IDC_LABEL_EXPTIME, u"exptime"},
      {IDC_LABEL_FROM, u"from"},
      {IDC_LABEL_TO, u"to"},
      {IDC_LABEL_CURRENT, u"current"},
      {IDC_LABEL_CPUTIME, u"cputime"},
      {IDC_LABEL_OPS, u"ops"},
      {IDC_LABEL_PERCENT, u"percent"},
      {IDC_LABEL_PROGRESS, u"progress"},
      {IDC_LABEL_AFFINITY, u"affinity"},
  };
  for (const Label& label : kLabels) Page().SetText(label.id, Lookup(label.key));
  if (!relabel) return;

  const LanguageTable& languages = Client().Languages;
  auto translate = [&](const std::u16string& shown,
                       std::initializer_list<const char16_t*> keys) -> const char16_t* {
    for (const char16_t* key : keys)
      if (shown == languages.LookupPrevious(key)) return key;
    return nullptr;
  };
  if (const char16_t* key = translate(Page().ButtonCaption(), {u"start", u"stop", u"initfailed"}))
    Page().SetButtonCaption(Lookup(key));
  if (const char16_t* key =
          translate(Page().Text(IDC_STATUS), {u"uninitialized", u"ready", u"processing",
                                              u"cannotcomp", u"waiting", u"stopping", u"paused"}))
    Page().SetText(IDC_STATUS, Lookup(key));
}

}  // namespace velmorant
