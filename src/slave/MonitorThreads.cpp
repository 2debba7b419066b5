// The three threads that watch one launched slave: messages in, queued commands out,
// and the slave's end.

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "cache/CacheSaveHealth.h"
#include "log/EventLog.h"
#include "slave/LiveChannel.h"
#include "slave/ProcessorController.h"
#include "state/ClientState.h"
#include "state/WindowBridge.h"

namespace velmorant {

namespace {

// The next unit waits in the cache already; a pause here is lost computing time.
constexpr int kNextWorkUnitDelayMs = 0;
constexpr int kRetryAfterErrorMs = 5000;
constexpr int kRelaunchDelayMs = 1000;

// Volunteered computing must never slow the user: the watchers only run on idle time.
void LowerToIdlePriority() {
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

double Seconds(std::int64_t cpuTime) {
  return static_cast<double>(cpuTime) * 1e-7;
}

}  // namespace

void ProcessorController::ReceivingCommandThread(LiveChannel* channel) {
  LowerToIdlePriority();
  Log(LOG_TRACE, "DEBUG:Receiving Command Thread begin");
  for (;;) {
    // A message written before the slave died is still served: a set event wins.
    const EventWait wait = channel->message.Wait(EventReset::Manual, channel->SlavePidFd(), -1);
    if (wait == EventWait::PeerEnded) return;
    if (wait != EventWait::Signalled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    SlaveMessage message;
    MessageAttribution::Unit owner;
    const bool taken = attribution_.Take(
        [&] {
          if (channel->message.Wait(EventReset::Automatic, -1, 0) != EventWait::Signalled)
            return false;
          std::memcpy(&message, &channel->Block()->message, sizeof message);
          return true;
        },
        owner);
    if (!taken) continue;
    bool applied = false;
    auto markApplied = [&] {
      if (applied) return;
      applied = true;
      attribution_.Applied();
    };
    try {
      if (message.ackAfter == 0) channel->messageDone.Set();
      HandleMessage(*channel, message, owner, markApplied);
    } catch (...) {
      LogKey(LOG_ERROR, u"recvthreadisdown");
    }
    markApplied();
  }
}

void ProcessorController::HandleMessage(LiveChannel& channel, const SlaveMessage& message,
                                        const MessageAttribution::Unit& owner,
                                        const std::function<void()>& applied) {
  ProcessorRuntime& rt = Runtime();
  ClientState& client = Client();
  const bool ackAfter = message.ackAfter != 0;
  auto acknowledge = [&] {
    if (ackAfter) channel.messageDone.Set();
  };
  // Stored under the unit the message was sent for, never the slot's present one.
  auto saveWorkUnit = [&](const ProgressBlock& p, std::int32_t state) {
    return SaveWU(owner->id.c_str(), owner->param, owner->from, p.Current, owner->to, p.High, p.Mid,
                  p.Low, p.Opn, p.CpuTime, state);
  };
  auto logValues = [&](const char* format, const ProgressBlock& p) {
    Log(LOG_TRACE, Format(format, static_cast<long long>(p.Current), Seconds(p.CpuTime),
                          static_cast<long long>(p.Opn), static_cast<long long>(p.High),
                          static_cast<long long>(p.Mid), static_cast<long long>(p.Low)));
  };
  const bool known = message.code == MSG_REFRESH || message.code == MSG_SAVE ||
                     message.code == MSG_FINISH || message.code == MSG_ERROR;
  if (known && owner == nullptr) {
    // Sent after the slot's unit had ended or been stopped: it belongs to nothing.
    Log(LOG_TRACE, Format("Message %d for no work unit ignored", static_cast<int>(message.code)));
    acknowledge();
    return;
  }
  // A message of a unit the slot has left since (a stop's late checkpoint) is stored
  // for that unit alone; the slot's record and display belong to its present unit.
  const bool current = known && attribution_.IsCurrent(owner);
  if (!known || current) {
    const MessageVerdict verdict = messageCheck_.Check(message);
    if (verdict != MessageVerdict::Apply) return HandleRejectedMessage(channel, message, verdict);
  } else if (message.code != MSG_ERROR) {
    // The launch's check follows the present unit; a late message is held to the rule
    // for its own unit's values.
    const ProgressBlock& block = message.code == MSG_REFRESH ? message.progress
                                 : message.code == MSG_SAVE  ? message.checkpoint
                                                             : message.final;
    if (const char* why =
            SlaveMessageCheck::ImpossibleValues(message.code, block, owner->from, owner->to)) {
      Log(LOG_TRACE, std::string("Late message refused: ") + why);
      acknowledge();
      return;
    }
  }

  switch (message.code) {
    case MSG_REFRESH: {
      const ProgressBlock& p = message.progress;
      Log(LOG_TRACE, Format("Refresh:ID=%s cur=%lld CPU time=%0.2lf Opn=%lld", owner->id.c_str(),
                            static_cast<long long>(p.Current), Seconds(p.CpuTime),
                            static_cast<long long>(p.Opn)));
      if (current) rt.SetProgress(p);
      acknowledge();
      applied();
      if (current) Page().SendRefreshCpu();
      return;
    }
    case MSG_SAVE: {
      logValues("Save:cur=%lld CPU time=%0.2lf Opn=%lld High=%014llX Mid=%014llX Low=%014llX",
                message.checkpoint);
      if (current) rt.SetProgress(message.checkpoint);
      Log(LOG_TRACE, Format("SaveWU ret=%d", saveWorkUnit(message.checkpoint, WU_UNFINISHED)));
      acknowledge();
      SaveCache();
      ReportCacheSaveState();
      applied();
      if (current) Page().SendRefreshCpu();
      return;
    }
    case MSG_FINISH: {
      logValues("Finish:cur=%lldCPU time=%0.2lf Opn=%lld High=%014llX Mid=%014llX Low=%014llX",
                message.final);
      LogKey(LOG_INFO, u"wucomplete");
      if (current) rt.SetProgress(message.final);
      Log(LOG_TRACE, Format("SaveWU ret=%d", saveWorkUnit(message.final, WU_FINISHED)));
      SaveCache();
      attribution_.EndIfCurrent(owner);
      if (current) SetStateUnlessEnded(Ready);
      acknowledge();
      client.EV_upload.Set();
      if (client.Cache_Low.load() - CountTakeableWU() > 0 && client.CanDownload.load())
        client.EV_download.Set();
      applied();
      if (!current) {
        ReportCacheSaveState();
        return;
      }
      if (client.ProcessorSettings[index_].Enable.load()) Page().SetTimer(1, kNextWorkUnitDelayMs);
      Page().SendRefreshCpu();
      ReportCacheSaveState();  // only now: the slave has its acknowledgement
      return;
    }
    case MSG_ERROR: {
      Log(LOG_TRACE, Format("Error:code=%d", message.errorCode));
      LogKey(LOG_ERROR, u"erroccured");
      acknowledge();
      attribution_.EndIfCurrent(owner);
      applied();
      if (!current) return;
      SetStateUnlessEnded(Ready);
      if (client.ProcessorSettings[index_].Enable.load()) Page().SetTimer(1, kRetryAfterErrorMs);
      Page().SendRefreshCpu();
      return;
    }
    default:
      LogKey(LOG_ERROR, u"errcmd");
      acknowledge();
      return;
  }
}

void ProcessorController::SendingCommandThread(LiveChannel* channel) {
  LowerToIdlePriority();
  Log(LOG_TRACE, "DEBUG:Sending Command Thread begin");
  for (;;) {
    queue_.WakeEvent().Wait();
    SlaveCommand command;
    while (!channel->stopSending.load() && queue_.Pop(command)) {
      // The page's own commands use the same area: one exchange at a time.
      std::lock_guard lock(channelMutex_);
      std::memcpy(&channel->Block()->command, &command, sizeof command);
      channel->command.Set();
      if (command.sync == 0)
        channel->commandDone.Wait(EventReset::Automatic, channel->SlavePidFd());
    }
    if (channel->stopSending.load()) return;
  }
}

void ProcessorController::SlaveExitThread(LiveChannel* channel) {
  LowerToIdlePriority();
  Log(LOG_TRACE, "DEBUG:Slave EXIT Thread");
  const int exitCode = channel->process.WaitForExit();
  Log(LOG_TRACE, "EXIT(unexpected)");
  Runtime().State.store(Uninitialized);
  channel->ready.Set();
  ClientState& client = Client();
  Page().SetText(IDC_STATUS, client.Languages.Lookup(u"uninitialized"));
  Page().SetButtonEnabled(false);
  Log(LOG_TRACE, Format("Exit code=%d", exitCode));

  const char16_t* key = exitCode == EXIT_PROCESSDOWN   ? u"compprocessisdown"
                        : exitCode == EXIT_VERMISMATCH ? u"compverdismatch"
                                                       : u"comprecover";
  if (closing_.load()) {
    // The client is ending and ends its slaves itself: nothing failed.
    Log(LOG_TRACE, "EXIT(client ending)");
  } else {
    LogKey(LOG_ERROR, key);
    bool shown = false;
    try {
      shown = ShowBalloon(client.Languages.Lookup(key), NIIF_ERROR);
    } catch (...) {
    }
    if (!shown) Log(LOG_TRACE, "Ballon Error");
  }

  channel->JoinWorkers();
  {
    std::lock_guard lock(channelMutex_);
    channel->Release();
    channel_.reset();
  }
  Log(LOG_TRACE, "Released");

  if (exitCode != EXIT_PROCESSDOWN && exitCode != EXIT_VERMISMATCH && !closing_.load()) {
    Log(LOG_TRACE, "Recoverying...");
    Page().SetTimer(0, kRelaunchDelayMs);
  }
}

}  // namespace velmorant
