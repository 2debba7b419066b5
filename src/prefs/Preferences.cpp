/*
 * Turns preference values into config.ini text and back, and holds the live copy that threads
 * share. Values read from the file and values set by callers both pass through Checked before they
 * are stored. A change is stored under one lock and announced to the watchers under another, and a
 * settings save pulls the current values through a callback.
 */
#include "prefs/Preferences.h"

#include <algorithm>

#include "platform/IniFile.h"
#include "settings/SettingsStore.h"

namespace velmorant {

namespace {

constexpr char16_t kSection[] = u"Preferences";

// Parses the leading decimal digits: "12x" gives 12, "-5" gives -5 and "x" gives 0, while empty
// text gives the fallback.
std::int64_t ReadInt64(const IniFile& ini, std::u16string_view key, std::int64_t fallback) {
  const std::u16string text = ini.GetString(kSection, key, u"");
  if (text.empty()) return fallback;
  std::int64_t value = 0;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == u'-') {
    negative = true;
    i = 1;
  }
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Tested before the multiplication, so that value * 10 plus a digit of up to 9 cannot pass
    // INT64_MAX.
    if (value > (INT64_MAX - 9) / 10) return fallback;  // absurd: as if missing
    value = value * 10 + (text[i] - u'0');
  }
  return negative ? -value : value;
}

void Line(std::string& text, const char* key, std::int64_t value) {
  text.append(key).append("=").append(std::to_string(value)).append("\n");
}

}  // namespace

// For example, 0 idle minutes become 1 and 5000 become 1440; a negative PausedUntil becomes 0,
// which stands for a pause without a set end.
PreferenceValues Checked(PreferenceValues v) {
  v.IdleMinutes = std::clamp(v.IdleMinutes, 1, kIdleMinutesMax);
  v.CpuLimit = std::clamp(v.CpuLimit, 1, 100);
  v.BusyPercent = std::clamp(v.BusyPercent, 1, 100);
  v.BusyPauseSeconds = std::clamp(v.BusyPauseSeconds, 0, kGraceSecondsMax);
  v.BusyResumeSeconds = std::clamp(v.BusyResumeSeconds, 0, kGraceSecondsMax);
  if (v.PausedUntil < 0) v.PausedUntil = 0;
  return v;
}

PreferenceValues ReadPreferences(const IniFile& ini) {
  const PreferenceValues d;
  PreferenceValues v;
  v.Paused = ini.GetInt(kSection, u"Paused", d.Paused) != 0;
  v.PausedUntil = ReadInt64(ini, u"PausedUntil", d.PausedUntil);
  v.IdleOnly = ini.GetInt(kSection, u"IdleOnly", d.IdleOnly) != 0;
  v.IdleMinutes = ini.GetInt(kSection, u"IdleMinutes", d.IdleMinutes);
  v.NotOnBattery = ini.GetInt(kSection, u"NotOnBattery", d.NotOnBattery) != 0;
  v.CpuLimit = ini.GetInt(kSection, u"CpuLimit", d.CpuLimit);
  v.BusyPause = ini.GetInt(kSection, u"BusyPause", d.BusyPause) != 0;
  v.BusyPercent = ini.GetInt(kSection, u"BusyPercent", d.BusyPercent);
  v.BusyPauseSeconds = ini.GetInt(kSection, u"BusyPauseSeconds", d.BusyPauseSeconds);
  v.BusyResumeSeconds = ini.GetInt(kSection, u"BusyResumeSeconds", d.BusyResumeSeconds);
  return Checked(v);
}

// Flags are written as 0 or 1. The keys must match those in ReadPreferences, or a saved value
// would come back as its default.
std::string PreferencesIniText(const PreferenceValues& v) {
  std::string text = "[Preferences]\n";
  Line(text, "Paused", v.Paused);
  Line(text, "PausedUntil", v.PausedUntil);
  Line(text, "IdleOnly", v.IdleOnly);
  Line(text, "IdleMinutes", v.IdleMinutes);
  Line(text, "NotOnBattery", v.NotOnBattery);
  Line(text, "CpuLimit", v.CpuLimit);
  Line(text, "BusyPause", v.BusyPause);
  Line(text, "BusyPercent", v.BusyPercent);
  Line(text, "BusyPauseSeconds", v.BusyPauseSeconds);
  Line(text, "BusyResumeSeconds", v.BusyResumeSeconds);
  return text;
}

PreferenceValues PreferenceStore::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void PreferenceStore::Set(const PreferenceValues& values) {
  const PreferenceValues checked = Checked(values);
  {
    std::lock_guard lock(mutex_);
    // Compared after checking: with CpuLimit at 100, setting only that to 250 clamps back to 100
    // and no watcher is called.
    if (values_ == checked) return;
    values_ = checked;
  }
  // mutex_ is already released here, so a watcher may call Get without a deadlock.
  std::lock_guard lock(watchMutex_);
  for (const auto& [watch, changed] : watchers_) changed();
}

int PreferenceStore::Watch(std::function<void()> changed) const {
  std::lock_guard lock(watchMutex_);
  watchers_.emplace_back(nextWatch_, std::move(changed));
  return nextWatch_++;
}

void PreferenceStore::Unwatch(int watch) const {
  std::lock_guard lock(watchMutex_);
  std::erase_if(watchers_, [watch](const auto& w) { return w.first == watch; });
}

void PreferenceStore::Load(const std::string& directory) {
  IniFile ini;
  ini.Load(directory + "/config.ini");
  Set(ReadPreferences(ini));
}

void PreferenceStore::WriteWithSettings() {
  // The callback keeps the store's address, so the store must outlive the last save that uses it.
  SetExtraSettingsSection([this] { return PreferencesIniText(Get()); });
}

PreferenceStore& Preferences() {
  static PreferenceStore store;
  return store;
}

}  // namespace velmorant
