#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmorant {

class IniFile;

// The computing preferences, kept in a [Preferences] section of config.ini that
// older clients skip. The defaults leave computing exactly as it is without them:
// no pause, no idle rule, no battery rule, no limit, no busy rule.
struct PreferenceValues {
  // A pause of the user's own: until resumed (PausedUntil 0) or until a moment in
  // seconds since the epoch.
  bool Paused = false;
  std::int64_t PausedUntil = 0;
  bool IdleOnly = false;
  std::int32_t IdleMinutes = 3;
  bool NotOnBattery = false;
  std::int32_t CpuLimit = 100;  // percent of each processor's time, 1..100
  bool BusyPause = false;
  std::int32_t BusyPercent = 50;  // other programs' share of all processors, 1..100
  std::int32_t BusyPauseSeconds = 10;
  std::int32_t BusyResumeSeconds = 30;

  friend bool operator==(const PreferenceValues&, const PreferenceValues&) = default;
};

constexpr std::int32_t kIdleMinutesMax = 1440;
constexpr std::int32_t kGraceSecondsMax = 3600;

// Reads the section from a parsed file; missing keys keep their defaults and values
// outside their ranges are brought into them.
PreferenceValues ReadPreferences(const IniFile& ini);
// The section as config.ini lines, header included.
std::string PreferencesIniText(const PreferenceValues& values);
// Brings every number into its range.
PreferenceValues Checked(PreferenceValues values);

// The process's preferences: read once at start, changed by the window, read by the
// monitor's thread. Every access takes the lock, so readers see whole records.
class PreferenceStore {
 public:
  PreferenceValues Get() const;
  // Tells the watchers when the values change.
  void Set(const PreferenceValues& values);

  // Calls `changed` on the setting thread after every Set that changes a value, until
  // Unwatch with the returned number, which returns once no call is under way. So a
  // reader may sleep until there is something new instead of looking again and again.
  // A watcher must not set the store or watch it from within the call. Watching
  // changes no value, hence const.
  int Watch(std::function<void()> changed) const;
  void Unwatch(int watch) const;

  // Reads "config.ini" in `directory`; a missing file gives the defaults.
  void Load(const std::string& directory);
  // Makes the settings save write the section with every save from now on.
  void WriteWithSettings();

 private:
  mutable std::mutex mutex_;
  PreferenceValues values_;
  mutable std::mutex watchMutex_;  // guards the watchers and the calls to them
  mutable std::vector<std::pair<int, std::function<void()>>> watchers_;
  mutable int nextWatch_ = 0;
};

// The one store of the running client.
PreferenceStore& Preferences();

}  // namespace velmorant
