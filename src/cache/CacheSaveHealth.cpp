/*
 * Reports a change in whether cache.txt can be saved through the log and the user page, with a
 * balloon only on failure. Taking the change also clears it, so a repeated call returns 0 until
 * the state flips again.
 */
#include "cache/CacheSaveHealth.h"

#include "cache/CacheFile.h"
#include "lang/TextArguments.h"
#include "log/EventLog.h"
#include "state/ClientState.h"
#include "state/WindowBridge.h"

namespace velmorant {

std::u16string CacheUnwritableText() {
  std::u16string folder = Client().CachePath.Get();
  const auto slash = folder.rfind(u'/');
  // Keeps the root's slash: "/cache.txt" gives "/", "/a/cache.txt" gives "/a".
  if (slash != std::u16string::npos) folder.resize(slash == 0 ? 1 : slash);
  return WithArguments(Client().Languages.Lookup(u"cacheunwritable"), {folder});
}

int ReportCacheSaveState() {
  const int change = TakeCacheSaveChange();
  if (change == 0) return 0;
  if (change > 0) {
    const std::u16string text = CacheUnwritableText();
    WriteLog(LOG_WARN, CH_LOCAL, text);
    // An exception here must not skip the page refresh below.
    try {
      ShowBalloon(text, NIIF_WARNING);
    } catch (...) {
      // The log and the user page still say it.
    }
  } else {
    WriteLog(LOG_INFO, CH_LOCAL, Client().Languages.Lookup(u"cachewritableagain"));
  }
  RefreshUserPage();
  return change;
}

}  // namespace velmorant
