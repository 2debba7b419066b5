/*
 * Runs the loop that sends finished work units from the local cache to the server. UploadThread
 * waits until a pass is due or asked for, runs it and feeds its outcome back into the back-off. A
 * pass takes one finished unit at a time, uploads it, and has its record removed once the server
 * has accepted it or reports a repeat, so that the next look-up can find another. Settings,
 * account figures and the wake event are shared through Client().
 */
#include "net/UploadThread.h"

#include <string>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "cache/CacheSaveHealth.h"
#include "log/EventLog.h"
#include "net/ServerProtocol.h"
#include "state/ClientState.h"
#include "state/WindowBridge.h"

namespace velmorant {

namespace {

// Record states handed to SaveWU after the server's answer; each removes the record.
constexpr std::int32_t kAccepted = 3;
constexpr std::int32_t kUploadedBefore = 5;
constexpr std::int32_t kAcceptedExpired = 6;

void Log(int level, int channel, std::string_view text) {
  WriteLog(level, channel, text);
}

void LogText(int level, int channel, std::u16string_view key) {
  WriteLog(level, channel, Client().Languages.Lookup(key));
}

int SaveAs(const FinishedWorkUnit& wu, std::int32_t state) {
  return SaveWU(wu.ID, wu.Param, wu.From, wu.Current, wu.To, wu.High, wu.Mid, wu.Low, wu.Opn,
                wu.CpuTime, state);
}

// The server's credit and counts replace the client's; fields the reply lacked keep
// their value.
struct Account {
  std::int64_t credit;
  std::int32_t downloads;
  std::int32_t uploads;

  static Account Current() {
    return Account{Client().Credit.load(), Client().DownloadNumber.load(),
                   Client().UploadNumber.load()};
  }
  // Compares with the snapshot taken before the request, so a value that another thread changed
  // meanwhile is overwritten only when the server sent a number different from that snapshot.
  void StoreChangesSince(const Account& before) const {
    if (credit != before.credit) Client().Credit.store(credit);
    if (downloads != before.downloads) Client().DownloadNumber.store(downloads);
    if (uploads != before.uploads) Client().UploadNumber.store(uploads);
  }
};

void ShowWrongUserBalloon() {
  try {
    ShowBalloon(Client().Languages.Lookup(u"usernameorpwwrongb"), NIIF_ERROR);
  } catch (...) {
    Log(LOG_TRACE, CH_UPLOAD, "Ballon Error");
  }
}

enum class Step { Next, EndPass };

// After an accepted upload (r 0 or 3): the record leaves the cache.
Step RemoveAccepted(const FinishedWorkUnit& wu, int r) {
  const int s = SaveAs(wu, r == 0 ? kAccepted : kAcceptedExpired);
  if (r == 0) Log(LOG_TRACE, CH_UPLOAD, "SaveWU ret=" + std::to_string(s));
  if (s != 0) {
    const std::string failed = "Failed to syn DB, ret=" + std::to_string(s);
    if (r == 0) {
      LogText(LOG_INFO, CH_UPLOAD, u"databasesynfailed");
      Log(LOG_TRACE, CH_UPLOAD, failed);
    } else {
      Log(LOG_TRACE, CH_LOCAL, failed);
      LogText(LOG_ERROR, CH_LOCAL, u"databasesynfailed");
    }
    // The record may still be in the cache, where the next look-up would find it and send an
    // accepted unit again, so the pass stops.
    return Step::EndPass;
  }
  LogText(LOG_INFO, CH_UPLOAD, r == 0 ? u"uploadsuc" : u"uploadsucexp");
  Log(LOG_TRACE, CH_UPLOAD, "send WM_REFRESHUSER");
  SaveCache();  // a failed save is made good by the next one
  ReportCacheSaveState();
  RefreshUserPage();
  return Step::Next;
}

PassOutcome Pass(const ServerThreadContext& context) {
  RefreshUserPage();
  // One budget for the whole pass, shared by repeats and failures and not refilled by a success.
  // With 3 and nothing uploaded yet, a unit that keeps failing is sent three times with two pauses
  // between; with 0 the first failure ends the pass.
  int retriesLeft = Client().Upload_Retry.load();
  // The lambda below reads this by reference, so a pass that uploaded two units and then failed
  // reports Brought, not Failed.
  int uploaded = 0;
  // How the pass ends, for the spacing of the next automatic one.
  auto ending = [&](PassOutcome outcome) { return uploaded > 0 ? PassOutcome::Brought : outcome; };

  while (!context.Stopping()) {
    FinishedWorkUnit wu{};
    const int g = GetFinishedWUfromlocal(wu);
    Log(LOG_TRACE, CH_UPLOAD, "GetFinishedWUfromlocal ret=" + std::to_string(g));
    if (g != 0) {
      Log(LOG_TRACE, CH_UPLOAD, "No Work Unit need to upload");
      return ending(PassOutcome::Skipped);
    }
    Log(LOG_TRACE, CH_UPLOAD, std::string("Found accomplished WU\xEF\xBC\x8CID=") + wu.ID);
    LogText(LOG_INFO, CH_UPLOAD, u"uploading");

    const Account before = Account::Current();
    Account after = before;
    const int r = uploadwu(wu.ID, wu.High, wu.Mid, wu.Low, wu.Opn, wu.CpuTime, after.credit,
                           after.downloads, after.uploads);
    if (r == 0 || r == 3) after.StoreChangesSince(before);
    Log(LOG_TRACE, CH_UPLOAD, "upload ret=" + std::to_string(r));

    switch (r) {
      case 0:
      case 3:
        Log(LOG_TRACE, CH_UPLOAD,
            r == 0 ? "upload is successful, not expired" : "upload is successful, but expired");
        ++uploaded;
        if (RemoveAccepted(wu, r) == Step::EndPass) return ending(PassOutcome::Empty);
        continue;
      case 1:
        LogText(LOG_ERROR, CH_UPLOAD, u"usernameorpwwrong");
        ShowWrongUserBalloon();
        ReportWrongAccount();
        return ending(PassOutcome::Empty);
      case 2:
        LogText(LOG_ERROR, CH_UPLOAD, u"repeatupload");
        if (SaveAs(wu, kUploadedBefore) != 0) {
          LogText(LOG_ERROR, CH_LOCAL, u"databaseerr");
          return ending(PassOutcome::Empty);
        }
        if (--retriesLeft > 0) continue;
        LogText(LOG_ERROR, CH_UPLOAD, u"maxretry");
        return ending(PassOutcome::Empty);
      case 4:
        LogText(LOG_WARN, CH_UPLOAD, u"denyupload");
        // Ten minutes by default, held inside the pass, so a request for an immediate upload is
        // not taken until it ends; a stop request cuts it short.
        context.Sleep(context.timing.uploadDeniedHold);
        return ending(PassOutcome::Empty);
      case 999:
        Log(LOG_TRACE, CH_UPLOAD, "Too old version");
        QuitTooOldVersion();
      case -1:
        LogText(LOG_ERROR, CH_UPLOAD, u"checksumerr");
        break;
      default:
        if (r < 0)
          LogText(LOG_WARN, CH_UPLOAD, u"networkerr");
        else
          LogText(LOG_ERROR, CH_UPLOAD, u"unknownerr");
    }

    // The failed work unit is still the earliest finished one, so it comes again.
    if (--retriesLeft <= 0) {
      LogText(LOG_ERROR, CH_UPLOAD, u"maxretry");
      return ending(PassOutcome::Failed);
    }
    // With something uploaded in this pass the next try goes out at once; the pause applies to
    // passes without a success so far.
    if (uploaded > 0) continue;
    LogText(LOG_INFO, CH_UPLOAD, u"retry10s");
    if (!context.Sleep(context.timing.uploadRetryPause)) return ending(PassOutcome::Failed);
  }
  return ending(PassOutcome::Skipped);
}

}  // namespace

void UploadThread(const ServerThreadContext& context) {
  Log(LOG_TRACE, CH_UPLOAD, "Upload Thread Started");
  if (!context.Sleep(context.timing.startDelay)) return;
  PassSchedule schedule(context.Clock(),
                        context.timing.jitter ? context.timing.jitter : JitterSource());
  while (!context.Stopping()) {
    if (!context.AwaitPass(Client().EV_upload, UploadNowFlag(), schedule)) return;
    // An exception leaving the thread function would end the process through std::terminate, so a
    // throwing pass counts as failed and the loop goes on. The log call in the handler has its own
    // guard because it may throw too.
    try {
      schedule.Ended(Pass(context), UploadBackoffFromSettings());
    } catch (...) {
      schedule.Ended(PassOutcome::Failed, UploadBackoffFromSettings());
      try {
        LogText(LOG_ERROR, CH_UPLOAD, u"uploadthreaddown");
      } catch (...) {
        // The next pass starts all the same.
      }
    }
    // Reached by failed passes as well, so an owner waiting on the counter sees those too.
    context.PassFinished();
  }
}

}  // namespace velmorant
