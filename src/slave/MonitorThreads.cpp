// The three threads that watch one launched slave: messages in, queued commands out,
// and the slave's end.

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "state/ClientState.h"
#include "state/WindowBridge.h"
#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "cache/CacheSaveHealth.h"
#include "log/EventLog.h"
#include "slave/LiveChannel.h"
#include "slave/ProcessorController.h"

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
    const EventWait wait = channel->message.Wait(EventReset::Automatic, channel->SlavePidFd(), -1);
    if (wait == EventWait::PeerEnded) return;
    if (wait != EventWait::Signalled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    try {
      SlaveMessage message;
      std::memcpy(&message, &channel->Block()->message, sizeof message);
      if (message.ackAfter == 0) channel->messageDone.Set();
      HandleMessage(*channel, message);
    } catch (...) {
      LogKey(LOG_ERROR, u"recvthreadisdown");
    }
  }
}

void ProcessorController::HandleMessage(LiveChannel& channel, const SlaveMessage& message) {
  const MessageVerdict verdict = messageCheck_.Check(message);
  if (verdict != MessageVerdict::Apply) return HandleRejectedMessage(channel, message, verdict);
  ProcessorRuntime& rt = Runtime();
  ClientState& client = Client();
  const bool ackAfter = message.ackAfter != 0;
  auto acknowledge = [&] {
    if (ackAfter) channel.messageDone.Set();
  };
  auto saveWorkUnit = [&](std::int32_t state) {
    const WorkUnitValues v = rt.Values();
    const std::string id = rt.ID.Get();
    return SaveWU(id.c_str(), v.Param, v.From, v.Current, v.To, v.High, v.Mid, v.Low, v.Opn,
                  v.CpuTime, state);
  };
  auto logValues = [&](const char* format, const ProgressBlock& p) {
    Log(LOG_TRACE, Format(format, static_cast<long long>(p.Current), Seconds(p.CpuTime),
                          static_cast<long long>(p.Opn), static_cast<long long>(p.High),
                          static_cast<long long>(p.Mid), static_cast<long long>(p.Low)));
  };

  switch (message.code) {
    case MSG_REFRESH: {
      const ProgressBlock& p = message.progress;
      Log(LOG_TRACE, Format("Refresh:ID=%s cur=%lld CPU time=%0.2lf Opn=%lld", rt.ID.Get().c_str(),
                            static_cast<long long>(p.Current), Seconds(p.CpuTime),
                            static_cast<long long>(p.Opn)));
      rt.SetProgress(p);
      acknowledge();
      Page().SendRefreshCpu();
      return;
    }
    case MSG_SAVE: {
      logValues("Save:cur=%lld CPU time=%0.2lf Opn=%lld High=%014llX Mid=%014llX Low=%014llX",
                message.checkpoint);
      rt.SetProgress(message.checkpoint);
      Log(LOG_TRACE, Format("SaveWU ret=%d", saveWorkUnit(WU_UNFINISHED)));
      acknowledge();
      Page().SendRefreshCpu();
      SaveCache();
      ReportCacheSaveState();
      return;
    }
    case MSG_FINISH: {
      logValues("Finish:cur=%lldCPU time=%0.2lf Opn=%lld High=%014llX Mid=%014llX Low=%014llX",
                message.final);
      LogKey(LOG_INFO, u"wucomplete");
      rt.SetProgress(message.final);
      Log(LOG_TRACE, Format("SaveWU ret=%d", saveWorkUnit(WU_FINISHED)));
      SaveCache();
      SetStateUnlessEnded(Ready);
      acknowledge();
      client.EV_upload.Set();
      if (client.Cache_Low.load() - CountUnfinishedWU() > 0 && client.CanDownload.load())
        client.EV_download.Set();
      if (client.ProcessorSettings[index_].Enable.load()) Page().SetTimer(1, kNextWorkUnitDelayMs);
      Page().SendRefreshCpu();
      ReportCacheSaveState();  // only now: the slave has its acknowledgement
      return;
    }
    case MSG_ERROR: {
      Log(LOG_TRACE, Format("Error:code=%d", message.errorCode));
      LogKey(LOG_ERROR, u"erroccured");
      acknowledge();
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
  LogKey(LOG_ERROR, key);
  if (!closing_.load()) {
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

  if (exitCode != EXIT_PROCESSDOWN && exitCode != EXIT_VERMISMATCH) {
    Log(LOG_TRACE, "Recoverying...");
    Page().SetTimer(0, kRelaunchDelayMs);
  }
}

}  // namespace velmorant
