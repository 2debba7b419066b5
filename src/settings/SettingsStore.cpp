#include "settings/SettingsStore.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "settings/AutostartEntry.h"
#include "settings/SettingsRules.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

std::string ConfigPath() {
  return Utf16ToUtf8(Client().exepath.Get()) + "/config.ini";
}

std::u16string SlotSection(int slot) {
  return u"P" + std::u16string(1, static_cast<char16_t>(u'0' + slot));
}

std::mutex extraSectionMutex;
std::function<std::string()> extraSection;

std::int32_t CheckedCacheMark(std::int32_t value, std::int32_t fallback) {
  return value < kCacheMarkMin || value > kCacheMarkMax ? fallback : value;
}

std::int32_t CheckedSeconds(std::int32_t value, std::int32_t fallback) {
  return value < 1 || value > kNetworkSecondsMax ? fallback : value;
}

void LoadNetworkSection(const IniFile& ini, ClientState& c) {
  auto seconds = [&](std::u16string_view key, std::int32_t fallback) {
    return CheckedSeconds(ini.GetInt(u"Network", key, fallback), fallback);
  };
  c.RequestTimeLimit = seconds(u"RequestTimeLimit", kDefaultRequestTimeLimit);
  const std::int32_t first = seconds(u"BackoffFirst", kDefaultBackoffFirst);
  c.BackoffFirst = first;
  c.BackoffLongest = std::max(first, seconds(u"BackoffLongest", kDefaultBackoffLongest));
  c.EmptyPassPause = seconds(u"EmptyPassPause", kDefaultEmptyPassPause);
}

// Builds the whole file in table order; it is written in one atomic replacement so
// that a crash in the middle of a save never leaves half an account behind.
class IniText {
 public:
  void Section(std::u16string_view name) {
    text_ += '[';
    text_ += Utf16ToUtf8(name);
    text_ += "]\n";
  }
  void Key(std::string_view key, std::u16string_view value) {
    // A line break would end the value early and could smuggle in further keys; the
    // reader would see only the first line anyway, so only that is written.
    std::size_t end = value.find_first_of(u"\r\n");
    if (end != std::u16string_view::npos) value = value.substr(0, end);
    text_.append(key).append("=").append(Utf16ToUtf8(value)).append("\n");
  }
  void Key(std::string_view key, std::int64_t value) {
    text_.append(key).append("=").append(std::to_string(value)).append("\n");
  }
  void Flag(std::string_view key, bool value) { Key(key, std::int64_t{value ? 1 : 0}); }
  void Raw(const std::string& lines) { text_ += lines; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::uint32_t SystemProcessorMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  std::uint32_t mask = 0;
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= std::uint32_t{1} << cpu;
  }
  return mask;
}

std::uint32_t DefaultSlotMask(int slot, std::uint32_t systemMask) {
  int seen = 0;
  for (int cpu = 0; cpu < 32; ++cpu) {
    const std::uint32_t bit = std::uint32_t{1} << cpu;
    if ((systemMask & bit) == 0) continue;
    if (seen++ == slot) return bit;
  }
  return systemMask;
}

std::uint32_t CheckedAffinity(std::uint32_t mask, std::uint32_t systemMask) {
  return (mask & systemMask) == 0 ? systemMask : mask;
}

bool ParseCredit(std::u16string_view text, std::int64_t& credit) {
  const std::string digits = Utf16ToUtf8(text);
  if (digits.empty() || digits.front() == '+') return false;
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return false;  // overflow or trailing characters
  credit = value;
  return true;
}

void LoadSettings() {
  ClientState& c = Client();
  IniFile ini;
  ini.Load(ConfigPath());  // a missing or unreadable file leaves every default

  c.Server.Set(ini.GetString(u"System", u"Server", kDefaultServer));
  c.URL_AddUser.Set(ini.GetString(u"System", u"URL_AddUser", kDefaultUrlAddUser));
  c.URL_Upload.Set(ini.GetString(u"System", u"URL_Upload", kDefaultUrlUpload));
  c.URL_Download.Set(ini.GetString(u"System", u"URL_Download", kDefaultUrlDownload));
  c.Cache_High =
      CheckedCacheMark(ini.GetInt(u"System", u"Cache_High", kDefaultCacheHigh), kDefaultCacheHigh);
  c.Cache_Low =
      CheckedCacheMark(ini.GetInt(u"System", u"Cache_Low", kDefaultCacheLow), kDefaultCacheLow);
  c.Upload_Retry = ini.GetInt(u"System", u"Upload_Retry", kDefaultRetry);
  c.Download_Retry = ini.GetInt(u"System", u"Download_Retry", kDefaultRetry);
  c.Language.Set(ini.GetString(u"System", u"Language", kDefaultLanguage));
  c.Ballon = ini.GetInt(u"System", u"Ballon", 1) != 0;
  c.Autorun = ini.GetInt(u"System", u"Autorun", 1) != 0;
  c.CanDownload = ini.GetInt(u"System", u"CanDownload", 1) != 0;

  c.Name.Set(ini.GetString(u"User", u"Name", kDefaultName));
  c.Password.Set(
      DecodePassword(Utf16ToUtf8(ini.GetString(u"User", u"Password", kDefaultStoredPassword))));
  c.Email.Set(ini.GetString(u"User", u"Email", kDefaultEmail));
  std::int64_t credit = 0;
  if (ParseCredit(ini.GetString(u"User", u"Credit", u"0"), credit)) c.Credit = credit;
  c.UploadNumber = ini.GetInt(u"User", u"UploadNumber", 0);
  c.DownloadNumber = ini.GetInt(u"User", u"DownloadNumber", 0);
  c.CacheNumber = ini.GetInt(u"User", u"CacheNumber", 0);

  const std::uint32_t systemMask = SystemProcessorMask();
  for (int n = 0; n < kProcessorSlots; ++n) {
    const std::u16string section = SlotSection(n);
    ProcessorSettings& slot = c.ProcessorSettings[n];
    slot.Init = ini.GetInt(section, u"Init", 1) != 0;
    slot.Enable = ini.GetInt(section, u"Enable", 1) != 0;
    // The mask travels through the file as a signed number; the cast keeps its bits.
    // By default slot n computes on the n-th processor of the affinity (under taskset or
    // a cgroup that need not be processor n).
    const auto mask = static_cast<std::uint32_t>(ini.GetInt(
        section, u"Affinity", static_cast<std::int32_t>(DefaultSlotMask(n, systemMask))));
    slot.Affinity = CheckedAffinity(mask, systemMask);
  }
  LoadNetworkSection(ini, c);
  c.SettingsLoaded = true;
}

namespace {

// Saves come from the window thread, the settings writer and the exit; one at a time,
// so that the newest text is the one that stays.
std::mutex& SaveMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& LastWritten() {
  static std::string text;
  return text;
}

std::string SettingsText();

bool Save(bool onlyIfChanged) {
  ClientState& c = Client();
  if (!c.SettingsLoaded) return false;  // never overwrite a file that was not read
  std::lock_guard lock(SaveMutex());
  const std::string path = ConfigPath();
  const std::string text = SettingsText();
  // Keyed by the path too: a process may point the client at another directory.
  const std::string written = path + '\n' + text;
  if (onlyIfChanged && written == LastWritten()) return false;
  // The file holds the password, so it is readable by its owner only after every write,
  // whatever mode an older file had. A failed write leaves the old file whole and goes
  // unreported, as every save failure does.
  if (WriteFileAtomically(path, text, 0600, ExistingMode::Replace)) LastWritten() = written;
  // Only a registered client starts at login: without a user every login would open the
  // registration dialog again.
  UpdateAutostartEntry(c.Autorun && !c.Name.Equals(kDefaultName));
  return true;
}

std::string SettingsText() {
  ClientState& c = Client();

  c.Cache_High = CheckedCacheMark(c.Cache_High, kDefaultCacheHigh);
  c.Cache_Low = CheckedCacheMark(c.Cache_Low, kDefaultCacheLow);

  IniText ini;
  ini.Section(u"System");
  ini.Key("Server", c.Server.Get());
  ini.Key("URL_AddUser", c.URL_AddUser.Get());
  ini.Key("URL_Upload", c.URL_Upload.Get());
  ini.Key("URL_Download", c.URL_Download.Get());
  ini.Key("Cache_High", std::int64_t{c.Cache_High});
  ini.Key("Cache_Low", std::int64_t{c.Cache_Low});
  ini.Key("Upload_Retry", std::int64_t{c.Upload_Retry});
  ini.Key("Download_Retry", std::int64_t{c.Download_Retry});
  ini.Key("Language", c.Language.Get());
  ini.Flag("Ballon", c.Ballon);
  ini.Flag("Autorun", c.Autorun);
  ini.Flag("CanDownload", c.CanDownload);

  ini.Section(u"User");
  ini.Key("Name", c.Name.Get());
  const std::u16string password = c.Password.Get();
  ini.Key("Password", Utf8ToUtf16(EncodePassword(password.substr(0, kMaxStoredPasswordUnits))));
  ini.Key("Email", c.Email.Get());
  ini.Key("Credit", std::int64_t{c.Credit});
  ini.Key("UploadNumber", std::int64_t{c.UploadNumber});
  ini.Key("DownloadNumber", std::int64_t{c.DownloadNumber});
  ini.Key("CacheNumber", std::int64_t{c.CacheNumber});

  for (int n = 0; n < kProcessorSlots; ++n) {
    const ProcessorSettings& slot = c.ProcessorSettings[n];
    ini.Section(SlotSection(n));
    ini.Flag("Init", slot.Init);
    ini.Flag("Enable", slot.Enable);
    // Signed decimal of the 32-bit mask: bit 31 shows as a negative number.
    ini.Key("Affinity", std::int64_t{static_cast<std::int32_t>(slot.Affinity.load())});
  }

  ini.Section(u"Network");
  ini.Key("RequestTimeLimit", std::int64_t{c.RequestTimeLimit});
  ini.Key("BackoffFirst", std::int64_t{c.BackoffFirst});
  ini.Key("BackoffLongest", std::int64_t{c.BackoffLongest});
  ini.Key("EmptyPassPause", std::int64_t{c.EmptyPassPause});

  {
    std::lock_guard lock(extraSectionMutex);
    if (extraSection) ini.Raw(extraSection());
  }
  return ini.Text();
}

}  // namespace

void SaveSettings() {
  Save(false);
}

bool SaveSettingsIfChanged() {
  return Save(true);
}

void SetExtraSettingsSection(std::function<std::string()> section) {
  std::lock_guard lock(extraSectionMutex);
  extraSection = std::move(section);
}

}  // namespace velmorant
