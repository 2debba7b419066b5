#include "net/DownloadThread.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "cache/CacheSaveHealth.h"
#include "lang/TextArguments.h"
#include "log/EventLog.h"
#include "net/ServerProtocol.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"
#include "state/WindowBridge.h"

namespace velmorant {

namespace {

void Log(int level, int channel, std::string_view text) {
  WriteLog(level, channel, text);
}

// A text of the user's language, looked up when it is written.
void LogText(int level, int channel, std::u16string_view key) {
  WriteLog(level, channel, Client().Languages.Lookup(key));
}

// Local time `lifetimeHours` from now, as "YYYY-MM-DD hh:mm:ss".
std::string ExpiryText(std::int32_t lifetimeHours) {
  const std::time_t expiry = std::time(nullptr) + static_cast<std::time_t>(lifetimeHours) * 3600;
  std::tm local{};
  if (localtime_r(&expiry, &local) == nullptr) {
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

enum class Step { Next, EndPass };

// Timer 1 of every enabled processor page: an idle or waiting one takes a unit.
void WakeProcessors() {
  const int processors = Client().DeviceInfo.ProcessorCount;
  for (int i = 0; i < processors && i < kProcessorSlots; ++i) {
    if (Client().ProcessorSettings[i].Enable.load()) ArmProcessorTimer(i, 1, 100);
  }
}

// While the cache cannot be saved nothing else may wake the thread (the processors wait
// for units that are not downloaded), so it looks again by itself.
std::chrono::milliseconds RecheckWhileUnsavable() {
  if (CacheCanBeSaved()) return std::chrono::milliseconds(0);
  const auto pause = DownloadBackoffFromSettings().afterEmpty;
  return pause.count() > 0 ? pause : std::chrono::milliseconds(60000);
}

// How the pass is ending, for the spacing of the next automatic one.
PassOutcome Ending(PassOutcome outcome, int fetched) {
  return fetched > 0 ? PassOutcome::Brought : outcome;
}

// Stores a downloaded work unit; Next when more are wanted.
Step StoreWorkUnit(const char* ID, std::int64_t Param, std::int64_t From, std::int64_t To,
                   std::int32_t lifetimeHours, int& toFetch, int& fetched) {
  const std::string expireDate = ExpiryText(lifetimeHours);
  Log(LOG_TRACE, CH_DOWNLOAD, "Add to local cache");
  Log(LOG_TRACE, CH_DOWNLOAD, "download expiredate=" + expireDate);
  const int a = AddWU(ID, Param, From, From, To, 0, 0, 0, 0, 0, expireDate.c_str());
  Log(LOG_TRACE, CH_DOWNLOAD, "AddWU ret=" + std::to_string(a));
  if (a == 2) {
    LogText(LOG_ERROR, CH_LOCAL, u"repeatwu");
    return Step::EndPass;
  }
  if (a != 0) {
    LogText(LOG_ERROR, CH_LOCAL, u"databaseerr");
    return Step::EndPass;
  }
  LogText(LOG_INFO, CH_DOWNLOAD, u"insertwu");
  Log(LOG_TRACE, CH_DOWNLOAD, "send WM_UPDATEUSERINFO");
  RefreshUserPage();
  Client().CacheNumber.fetch_add(1);
  Log(LOG_TRACE, CH_DOWNLOAD, "Seek ideal CPU");
  // A failed save is made good by the next one; the cache in memory holds it. But no
  // more units come while the cache cannot be saved, so that none is stranded.
  const bool saved = SaveCache() == 0;
  ReportCacheSaveState();
  WakeProcessors();
  --toFetch;
  ++fetched;
  if (!saved) return Step::EndPass;
  if (toFetch > 0) return Step::Next;
  LogText(LOG_INFO, CH_LOCAL, u"cacheisfull");
  return Step::EndPass;
}

void ShowWrongUserBalloon() {
  try {
    ShowBalloon(Client().Languages.Lookup(u"usernameorpwwrongb"), NIIF_ERROR);
  } catch (...) {
    Log(LOG_TRACE, CH_DOWNLOAD, "Ballon Error");
  }
}

// The records that the start-up's load left out, told once in the user's language (the
// load runs before the language is chosen).
void ReportRecordsDroppedAtLoad() {
  const int dropped = TakeRecordsDroppedAtLoad();
  if (dropped <= 0) return;
  WriteLog(LOG_WARN, CH_LOCAL,
           WithArguments(Client().Languages.Lookup(u"cacherecordsdropped"),
                         {Utf8ToUtf16(std::to_string(dropped)), Utf8ToUtf16(KeptCachePath())}));
}

// Cached units that no slave can compute would never leave the cache: they go, each
// with a warning.
void DropUncomputableUnits() {
  std::string removed;
  if (DropUncomputableWU(&removed) == 0) return;
  for (std::size_t start = 0; start < removed.size();) {
    std::size_t end = removed.find(' ', start);
    if (end == std::string::npos) end = removed.size();
    WriteLog(LOG_WARN, CH_LOCAL,
             WithArguments(Client().Languages.Lookup(u"badwudropped"),
                           {Utf8ToUtf16(removed.substr(start, end - start))}));
    start = end + 1;
  }
  SaveCache();
}

PassOutcome Pass(const ServerThreadContext& context) {
  // No unit is downloaded while the cache cannot be saved: after a kill it would be
  // stranded on the server.
  const bool savable = ProbeCacheSavable();
  ReportCacheSaveState();
  // Processors that found no unit they could begin may take cached ones again.
  static thread_local bool sawUnsavable = false;
  if (!savable) {
    sawUnsavable = true;
    return PassOutcome::Empty;
  }
  if (std::exchange(sawUnsavable, false)) WakeProcessors();
  DropUncomputableUnits();
  // Units set aside count for nothing: the cache is filled with ones that can be taken.
  int toFetch = Client().Cache_High.load() - CountTakeableWU();
  int fetched = 0;
  int retriesLeft = Client().Download_Retry.load();
  if (toFetch <= 0) return PassOutcome::Skipped;

  while (toFetch > 0 && !context.Stopping()) {
    Log(LOG_TRACE, CH_DOWNLOAD, "Download WU");
    LogText(LOG_INFO, CH_DOWNLOAD, u"downloading");
    char ID[1024] = {};
    std::int64_t Param = 0, From = 0, To = 0;
    std::int32_t lifetimeHours = 0;
    // The reply's credit replaces Credit; a reply that lacks it leaves Credit alone.
    const std::int64_t creditBefore = Client().Credit.load();
    std::int64_t credit = creditBefore;
    const int r = downloadwu(ID, Param, From, To, lifetimeHours, credit);
    if (r == 0 && credit != creditBefore) Client().Credit.store(credit);
    Log(LOG_TRACE, CH_DOWNLOAD, "download ret=" + std::to_string(r));

    bool networkFailure = false;
    switch (r) {
      case 0:
        LogText(LOG_INFO, CH_DOWNLOAD, u"downloadsuc");
        if (!IsComputableUnit(From, From, To)) {
          // Not stored; it uses up one of the units this pass set out to fetch, so a
          // server that sends nothing else cannot hold the pass.
          WriteLog(LOG_WARN, CH_DOWNLOAD,
                   WithArguments(Client().Languages.Lookup(u"badwurefused"), {Utf8ToUtf16(ID)}));
          if (--toFetch > 0) continue;
          return Ending(PassOutcome::Empty, fetched);
        }
        if (StoreWorkUnit(ID, Param, From, To, lifetimeHours, toFetch, fetched) == Step::Next)
          continue;
        return Ending(PassOutcome::Empty, fetched);
      case 1:
        LogText(LOG_WARN, CH_DOWNLOAD, u"noavawu");
        return Ending(PassOutcome::Empty, fetched);
      case 2:
        LogText(LOG_ERROR, CH_LOCAL, u"usernameorpwwrong");
        ShowWrongUserBalloon();
        ReportWrongAccount();
        return Ending(PassOutcome::Empty, fetched);
      case 3:
        LogText(LOG_WARN, CH_DOWNLOAD, u"notenoughcredit");
        return Ending(PassOutcome::Empty, fetched);
      case 4:
        LogText(LOG_ERROR, CH_DOWNLOAD, u"denydownload");
        return Ending(PassOutcome::Empty, fetched);
      case 999:
        LogText(LOG_ERROR, CH_DOWNLOAD, u"toooldver");
        QuitTooOldVersion();
      case REQUEST_EXCEPTION:
        LogText(LOG_ERROR, CH_DOWNLOAD, u"servererr");
        networkFailure = true;
        break;
      default:
        if (r < 0) {
          LogText(LOG_WARN, CH_DOWNLOAD, u"networkerr");
          networkFailure = true;
        } else {
          LogText(LOG_ERROR, CH_DOWNLOAD, u"unknownerr");
          return Ending(PassOutcome::Failed, fetched);
        }
    }
    if (!networkFailure) return Ending(PassOutcome::Empty, fetched);

    // After one work unit has arrived in this pass a failure is not retried.
    --retriesLeft;
    if (fetched > 0) return PassOutcome::Brought;
    if (retriesLeft <= 0) {
      LogText(LOG_ERROR, CH_DOWNLOAD, u"maxretry");
      return PassOutcome::Failed;
    }
    LogText(LOG_ERROR, CH_DOWNLOAD, u"retry1m");
    if (!context.Sleep(context.timing.downloadRetryPause)) return PassOutcome::Failed;
  }
  return Ending(PassOutcome::Skipped, fetched);
}

}  // namespace

void DownloadThread(const ServerThreadContext& context) {
  Log(LOG_TRACE, CH_DOWNLOAD, "Download Thread Started");
  if (!context.Sleep(context.timing.startDelay)) return;
  ReportRecordsDroppedAtLoad();
  ProbeCacheSavable();  // the user is told at once when the cache cannot be saved
  ReportCacheSaveState();
  PassSchedule schedule(context.Clock(),
                        context.timing.jitter ? context.timing.jitter : JitterSource());
  while (!context.Stopping()) {
    Log(LOG_TRACE, CH_DOWNLOAD, "Waiting for EV_download");
    if (!context.AwaitPass(Client().EV_download, DownloadNowFlag(), schedule,
                           RecheckWhileUnsavable()))
      return;
    Log(LOG_TRACE, CH_DOWNLOAD, "EV_download pass");
    try {
      schedule.Ended(Pass(context), DownloadBackoffFromSettings());
    } catch (...) {
      schedule.Ended(PassOutcome::Failed, DownloadBackoffFromSettings());
      try {
        LogText(LOG_ERROR, CH_DOWNLOAD, u"downloadthreaddown");
      } catch (...) {
        // The next pass starts all the same.
      }
    }
    context.PassFinished();
  }
}

}  // namespace velmorant
