// What the controller does with a slave's word that it does not take: a message whose
// values are impossible, and a unit that the slave refuses to compute.

#include <string>

#include "cache/CacheFile.h"
#include "cache/CacheOperations.h"
#include "lang/TextArguments.h"
#include "log/EventLog.h"
#include "platform/TextCodec.h"
#include "slave/LiveChannel.h"
#include "slave/ProcessorController.h"
#include "state/ClientState.h"
#include "state/WindowBridge.h"

namespace velmorant {

namespace {

constexpr int kRetryAfterRejectionMs = 5000;
// Any state other than Unfinished or Finished removes the record.
constexpr std::int32_t kRemoveRecord = 7;

}  // namespace

void ProcessorController::HandleRejectedMessage(LiveChannel& channel, const SlaveMessage& message,
                                                MessageVerdict verdict) {
  Log(LOG_TRACE,
      "Rejected message code=" + std::to_string(message.code) + ": " + messageCheck_.LastReason());
  const bool ackAfter = message.ackAfter != 0;
  if (verdict == MessageVerdict::Drop) {
    if (ackAfter) channel.messageDone.Set();
    return;
  }
  // As a reported error: nothing is stored, so the cache keeps the last good checkpoint,
  // from which the unit is taken again.
  LogKey(LOG_WARN, u"slavebadvalues");
  if (verdict == MessageVerdict::SetAside) {
    const std::string id = messageCheck_.UnitId();
    if (SetAsideWU(id.c_str()) == 0) SaveCache();
    const std::u16string text =
        WithArguments(Client().Languages.Lookup(u"wusetaside"), {Utf8ToUtf16(id)});
    WriteLog(LOG_WARN, CH_PROCESSOR + index_, text);
    if (!closing_.load()) {
      try {
        ShowBalloon(text, NIIF_WARNING);
      } catch (...) {
        Log(LOG_TRACE, "Ballon Error");
      }
    }
  }
  if (ackAfter) channel.messageDone.Set();
  SetStateUnlessEnded(Ready);
  if (Client().ProcessorSettings[index_].Enable.load()) Page().SetTimer(1, kRetryAfterRejectionMs);
  Page().SendRefreshCpu();
}

void ProcessorController::DropRefusedUnit() {
  // A unit the slave will not compute would be offered to it again and again and keep
  // the cache from filling: it leaves the cache, and the next one is taken.
  const ProcessorRuntime& rt = Runtime();
  const std::string id = rt.ID.Get();
  const WorkUnitValues v = rt.Values();
  if (SaveWU(id.c_str(), v.Param, v.From, v.Current, v.To, v.High, v.Mid, v.Low, v.Opn, v.CpuTime,
             kRemoveRecord) != 0)
    return;
  SaveCache();
  WriteLog(LOG_WARN, CH_PROCESSOR + index_,
           WithArguments(Client().Languages.Lookup(u"badwudropped"), {Utf8ToUtf16(id)}));
  if (Client().ProcessorSettings[index_].Enable.load()) Page().SetTimer(1, kRetryAfterRejectionMs);
}

}  // namespace velmorant
