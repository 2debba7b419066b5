#include "net/DownloadThread.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "state/ClientState.h"
#include "state/WindowBridge.h"
#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "net/ServerProtocol.h"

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
  SaveCache();  // a failed save is made good by the next one; the cache in memory holds it
  const int processors = Client().DeviceInfo.ProcessorCount;
  for (int i = 0; i < processors && i < kProcessorSlots; ++i) {
    if (Client().ProcessorSettings[i].Enable.load()) ArmProcessorTimer(i, 1, 100);
  }
  --toFetch;
  ++fetched;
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

void Pass(const ServerThreadContext& context) {
  int toFetch = Client().Cache_High.load() - CountUnfinishedWU();
  int fetched = 0;
  int retriesLeft = Client().Download_Retry.load();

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
        if (StoreWorkUnit(ID, Param, From, To, lifetimeHours, toFetch, fetched) == Step::Next)
          continue;
        return;
      case 1:
        LogText(LOG_WARN, CH_DOWNLOAD, u"noavawu");
        return;
      case 2:
        LogText(LOG_ERROR, CH_LOCAL, u"usernameorpwwrong");
        ShowWrongUserBalloon();
        ReportWrongAccount();
        return;
      case 3:
        LogText(LOG_WARN, CH_DOWNLOAD, u"notenoughcredit");
        return;
      case 4:
        LogText(LOG_ERROR, CH_DOWNLOAD, u"denydownload");
        return;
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
          return;
        }
    }
    if (!networkFailure) return;

    // After one work unit has arrived in this pass a failure is not retried.
    --retriesLeft;
    if (fetched > 0) return;
    if (retriesLeft <= 0) {
      LogText(LOG_ERROR, CH_DOWNLOAD, u"maxretry");
      return;
    }
    LogText(LOG_ERROR, CH_DOWNLOAD, u"retry1m");
    if (!context.Sleep(context.timing.downloadRetryPause)) return;
  }
}

}  // namespace

void DownloadThread(const ServerThreadContext& context) {
  Log(LOG_TRACE, CH_DOWNLOAD, "Download Thread Started");
  if (!context.Sleep(context.timing.startDelay)) return;
  while (!context.Stopping()) {
    Log(LOG_TRACE, CH_DOWNLOAD, "Waiting for EV_download");
    Client().EV_download.Wait();
    if (context.Stopping()) return;
    Log(LOG_TRACE, CH_DOWNLOAD, "EV_download pass");
    try {
      Pass(context);
    } catch (...) {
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
