#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cache/WorkUnit.h"
#include "channel/SlaveChannel.h"
#include "device/DeviceInfo.h"
#include "lang/LanguageTable.h"
#include "log/LogRing.h"
#include "platform/Event.h"
#include "platform/GuardedText.h"

namespace velmorant {

constexpr int kProcessorSlots = 8;

enum ProcessorState : std::int32_t {
  Uninitialized = 0,
  Ready = 1,
  Processing = 2,
  Waiting = 3,
};

struct ProcessorSettings {
  std::atomic<bool> Init{false};
  std::atomic<bool> Enable{false};
  std::atomic<std::uint32_t> Affinity{0};
};

// The client's record of one processor's work. No lock covers it as a whole: each
// number is atomic and the texts guard themselves. The receiving thread stores a
// message's values and then waits for the page to show them (blocking call), so the
// page always sees one message's values together.
struct ProcessorRuntime {
  // In the order of WorkUnitValues.
  std::atomic<std::int64_t> Param{0};
  std::atomic<std::int64_t> From{0};
  std::atomic<std::int64_t> Current{0};
  std::atomic<std::int64_t> To{0};
  std::atomic<std::int64_t> Opn{0};
  std::atomic<std::int64_t> CpuTime{0};
  std::atomic<std::int64_t> High{0};
  std::atomic<std::int64_t> Mid{0};
  std::atomic<std::int64_t> Low{0};
  SharedText DownloadDate;
  SharedText ExpireDate;
  SharedBytes ID;
  std::atomic<std::int32_t> State{Uninitialized};

  WorkUnitValues Values() const {
    return WorkUnitValues{Param.load(),   From.load(), Current.load(), To.load(), Opn.load(),
                          CpuTime.load(), High.load(), Mid.load(),     Low.load()};
  }
  void SetValues(const WorkUnitValues& v) {
    Param = v.Param;
    From = v.From;
    Current = v.Current;
    To = v.To;
    Opn = v.Opn;
    CpuTime = v.CpuTime;
    High = v.High;
    Mid = v.Mid;
    Low = v.Low;
  }
  void SetProgress(const ProgressBlock& p) {
    Current = p.Current;
    Opn = p.Opn;
    CpuTime = p.CpuTime;
    High = p.High;
    Mid = p.Mid;
    Low = p.Low;
  }
};

// The single process-wide record of the client. It starts zero: empty texts, zero
// numbers, false flags, events not signalled. Parts read and write fields directly;
// numbers and flags are atomics and texts lock themselves, so no access is a data race.
struct ClientState {
  // Settings group ([System] of config.ini).
  SharedText Server;
  SharedText URL_AddUser;
  SharedText URL_Upload;
  SharedText URL_Download;
  std::atomic<std::int32_t> Cache_High{0};
  std::atomic<std::int32_t> Cache_Low{0};
  std::atomic<std::int32_t> Upload_Retry{0};
  std::atomic<std::int32_t> Download_Retry{0};
  SharedText Language;
  std::atomic<bool> Ballon{false};
  std::atomic<bool> Autorun{false};
  std::atomic<bool> CanDownload{false};

  // Account group ([User]).
  SharedText Name;
  SharedText Password;  // plain in memory, encoded only in the file
  SharedText Email;
  std::atomic<std::int64_t> Credit{0};
  std::atomic<std::int32_t> DownloadNumber{0};
  std::atomic<std::int32_t> UploadNumber{0};
  std::atomic<std::int32_t> CacheNumber{0};

  velmorant::ProcessorSettings ProcessorSettings[kProcessorSlots];  // sections P0..P7

  // Network group ([Network]), in seconds: the longest one request may take, the first
  // and the longest pause of automatic passes after consecutive failures, and the
  // pause after a download pass that brought no unit. 0 (a state not loaded from the
  // settings) means no limit of the client's own and no pause.
  std::atomic<std::int32_t> RequestTimeLimit{0};
  std::atomic<std::int32_t> BackoffFirst{0};
  std::atomic<std::int32_t> BackoffLongest{0};
  std::atomic<std::int32_t> EmptyPassPause{0};

  // Paths and flags.
  SharedText exepath;    // directory of the executable, no trailing slash
  SharedText CachePath;  // exepath + "/cache.txt"
  std::atomic<bool> Hide{false};
  std::atomic<bool> NoMutex{false};

  // Members owned by other subsystems.
  // (The tray icon record lives with the window: the core links no widgets.)
  LanguageTable Languages;
  velmorant::DeviceInfo DeviceInfo;
  velmorant::LogRing LogRing;
  velmorant::WorkUnitCache WorkUnitCache;  // only under CacheMutex
  // What the cache file's load and saves found (CacheFile.h): whether it can be saved,
  // the change not yet reported (+1 no longer, -1 again), the size of the last save,
  // and the records the load left out (not yet reported; whether any were).
  std::atomic<bool> CacheSavable{true};
  std::atomic<std::int32_t> CacheSaveChange{0};
  std::atomic<std::size_t> CacheSaveBytes{0};
  std::atomic<std::int32_t> CacheDroppedUnreported{0};
  std::atomic<bool> CacheLostAtLoad{false};

  velmorant::ProcessorRuntime ProcessorRuntime[kProcessorSlots];

  // Synchronisation objects; start-up puts the events into their initial states.
  Event LogViewEvent{Event::Mode::AutoReset, false};
  Event EV_upload{Event::Mode::AutoReset, false};
  Event EV_download{Event::Mode::AutoReset, false};
  std::mutex CacheMutex;
  std::mutex LogMutex;
  std::mutex LogLock;

  // True once LoadSettings has run; only then may the settings be written back.
  std::atomic<bool> SettingsLoaded{false};
};

// The one instance, reachable from every thread.
ClientState& Client();

// Tests only: destroys the instance and constructs a fresh zero one in its place.
// No other thread may use the state while this runs.
void ResetClientStateForTests();

}  // namespace velmorant
