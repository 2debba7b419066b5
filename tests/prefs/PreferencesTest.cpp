// The [Preferences] section: defaults, ranges, the round trip through the settings
// save, and the policy that weighs the preferences.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "prefs/PauseReason.h"
#include "prefs/Preferences.h"
#include "settings/SettingsStore.h"
#include "state/ClientState.h"

namespace velmorant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Parses the text in memory, without a file or a store, so the section tests see only what
// IniFile::Parse and ReadPreferences make of it.
PreferenceValues FromText(const std::string& text) {
  IniFile ini;
  ini.Parse(text);
  return ReadPreferences(ini);
}

// Starts from text that has another section but no [Preferences], as a config.ini written before
// the section existed would. Comparing with PreferenceValues{} ties the reader's fallbacks to the
// struct's own defaults; the single checks then pin the values themselves, so that changing both
// together still fails here.
TEST(PreferencesSection, MissingSectionGivesDefaultsThatChangeNothing) {
  const PreferenceValues v = FromText("[System]\nServer=x\n");
  EXPECT_EQ(v, PreferenceValues{});
  EXPECT_FALSE(v.Paused);
  EXPECT_FALSE(v.IdleOnly);
  EXPECT_FALSE(v.NotOnBattery);
  EXPECT_EQ(v.CpuLimit, 100);
  EXPECT_FALSE(v.BusyPause);
  // With the defaults nothing pauses, whatever the machine reports.
  PolicyInputs busy{1000, 0ms, true, true};
  EXPECT_EQ(DecidePause(v, busy), PauseReason::None);
}

// Each row feeds one line through the reader and looks at one field through a member pointer.
// Values outside the range move to the nearest bound instead of falling back to the default:
// CpuLimit=250 gives 100 and IdleMinutes=-5 gives 1. Text that is no number also ends at the lower
// bound, so CpuLimit=abc gives 1 and not the default 100.
TEST(PreferencesSection, ValuesAreReadAndBroughtIntoRange) {
  struct Case {
    const char* line;
    std::int32_t PreferenceValues::*field;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"CpuLimit=40", &PreferenceValues::CpuLimit, 40},
      {"CpuLimit=0", &PreferenceValues::CpuLimit, 1},
      {"CpuLimit=250", &PreferenceValues::CpuLimit, 100},
      {"CpuLimit=abc", &PreferenceValues::CpuLimit, 1},
      {"IdleMinutes=10", &PreferenceValues::IdleMinutes, 10},
      {"IdleMinutes=-5", &PreferenceValues::IdleMinutes, 1},
      {"IdleMinutes=999999", &PreferenceValues::IdleMinutes, kIdleMinutesMax},
      {"BusyPercent=75", &PreferenceValues::BusyPercent, 75},
      {"BusyPercent=101", &PreferenceValues::BusyPercent, 100},
      {"BusyPauseSeconds=-1", &PreferenceValues::BusyPauseSeconds, 0},
      {"BusyResumeSeconds=99999", &PreferenceValues::BusyResumeSeconds, kGraceSecondsMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The section name is in lower case here and capitalised in the text below; both must be
    // found, so section names match without regard to case.
    EXPECT_EQ(FromText(std::string("[preferences]\n") + c.line + "\n").*c.field, c.expected);
  }
  const PreferenceValues v = FromText(
      "[Preferences]\nPaused=1\nPausedUntil=12345678901\nIdleOnly=1\nNotOnBattery=1\n"
      "BusyPause=1\n");
  EXPECT_TRUE(v.Paused);
  // The end of a pause is a time in seconds, and 12345678901 does not fit in 32 bits, so a
  // narrower read would fail here.
  EXPECT_EQ(v.PausedUntil, 12345678901);
  EXPECT_TRUE(v.IdleOnly);
  EXPECT_TRUE(v.NotOnBattery);
  EXPECT_TRUE(v.BusyPause);
}

// Points the process-wide client state at a fresh temporary directory through exepath, so that
// LoadSettings and SaveSettings work on a config.ini of the test's own. The state is reset on both
// sides of a test because it outlives the fixture.
class PreferencesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    char pattern[] = "/tmp/vm-prefs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Client().exepath.Set(Utf8ToUtf16(dir_));
  }
  void TearDown() override {
    // The extra section is registered for the whole process, while the store behind it is a local
    // of the test body and is already destroyed here. Clearing it keeps later saves from reaching
    // for that store.
    SetExtraSettingsSection({});
    fs::remove_all(dir_);
    ResetClientStateForTests();
  }
  std::string Read() const {
    std::ifstream in(dir_ + "/config.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& text) const { std::ofstream(dir_ + "/config.ini") << text; }
  std::string dir_;
};

// Follows the preferences through load, change, save and a second load. Cache_High must survive
// too, since the save rewrites the file that both kinds of settings share.
TEST_F(PreferencesFile, SettingsSaveKeepsTheSectionAndEveryOtherKey) {
  Write("[System]\nCache_High=7\n[Preferences]\nPaused=1\nPausedUntil=0\nCpuLimit=30\n");
  LoadSettings();
  PreferenceStore store;
  store.Load(dir_);
  store.WriteWithSettings();
  EXPECT_TRUE(store.Get().Paused);
  EXPECT_EQ(store.Get().CpuLimit, 30);

  PreferenceValues changed = store.Get();
  changed.IdleOnly = true;
  changed.IdleMinutes = 12;
  // The change comes after WriteWithSettings, so the save must take the values the store holds at
  // that moment, not those from the time of registration.
  store.Set(changed);
  SaveSettings();

  const std::string text = Read();
  EXPECT_NE(text.find("Cache_High=7\n"), std::string::npos);
  EXPECT_NE(text.find("[P7]\n"), std::string::npos);
  // The new section comes after every section an older client knows.
  EXPECT_GT(text.find("[Preferences]\n"), text.find("[P7]\n"));
  PreferenceStore again;
  again.Load(dir_);
  EXPECT_EQ(again.Get(), store.Get());
  EXPECT_EQ(again.Get().IdleMinutes, 12);
}

TEST_F(PreferencesFile, WithoutTheSectionRegisteredTheSaveIsAsBefore) {
  Write("[System]\nCache_High=7\n");
  LoadSettings();
  SaveSettings();
  EXPECT_EQ(Read().find("[Preferences]"), std::string::npos);
}

// Each row gives the time in seconds, the idle time, whether the machine is on battery and whether
// other programs are busy. An empty optional means that no service answered, and an unknown input
// never pauses. The user's pause outranks the battery, and the battery outranks recent input.
TEST(PausePolicy, ReasonsInTheirOrder) {
  PreferenceValues all;
  all.IdleOnly = true;
  all.IdleMinutes = 5;
  all.NotOnBattery = true;
  all.BusyPause = true;
  PreferenceValues paused = all;
  paused.Paused = true;
  PreferenceValues hour = all;
  hour.Paused = true;
  // The end is exclusive: at 4999 the pause holds, at 5000 it is over and the other rules decide,
  // although Paused is still true.
  hour.PausedUntil = 5000;
  const PreferenceValues none;

  struct Case {
    const char* name;
    PreferenceValues prefs;
    PolicyInputs in;
    PauseReason expected;
  };
  const Case cases[] = {
      {"idle long enough", all, {1000, 6min, false, false}, PauseReason::None},
      {"input too recent", all, {1000, 4min, false, false}, PauseReason::ComputerInUse},
      {"no idle source computes", all, {1000, std::nullopt, false, false}, PauseReason::None},
      {"on battery", all, {1000, 6min, true, false}, PauseReason::OnBattery},
      {"no battery service", all, {1000, 6min, std::nullopt, false}, PauseReason::None},
      {"others busy", all, {1000, 6min, false, true}, PauseReason::OtherProgramsBusy},
      {"battery before idle", all, {1000, 0min, true, true}, PauseReason::OnBattery},
      {"user pause first", paused, {1000, 0min, true, true}, PauseReason::User},
      {"pause for a while holds", hour, {4999, 6min, false, false}, PauseReason::UserUntil},
      {"pause for a while ended", hour, {5000, 6min, false, false}, PauseReason::None},
      {"rules off ignore the machine", none, {1000, 0min, true, true}, PauseReason::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecidePause(c.prefs, c.in), c.expected);
  }
}

// PauseComputing on top of a timed pause must clear PausedUntil, or the old end would cut the open
// pause short. The time 1LL << 40 lies some 35,000 years ahead and stands for a pause without end.
TEST(PausePolicy, PauseForAnHourEndsByItselfAndResumeClearsIt) {
  PreferenceStore store;
  PauseComputingFor(store, 1000, kPauseHourSeconds);
  EXPECT_TRUE(UserPauseHolds(store.Get(), 1000 + kPauseHourSeconds - 1));
  EXPECT_FALSE(UserPauseHolds(store.Get(), 1000 + kPauseHourSeconds));
  PauseComputing(store);
  EXPECT_EQ(store.Get().PausedUntil, 0);
  EXPECT_TRUE(UserPauseHolds(store.Get(), 1LL << 40));
  ResumeComputing(store);
  EXPECT_FALSE(UserPauseHolds(store.Get(), 0));
}

// Backs the monitor's right to sleep: if DecisionNeedsInputs is false, the decision may change
// only at the time NextDecisionChange names. The pause ended at 900 names none, as 900 is already
// past at 1000.
TEST(PausePolicy, WithoutInputRulesOnlyThePausesEndChangesTheDecision) {
  PreferenceValues idle, battery, busy;
  idle.IdleOnly = true;
  battery.NotOnBattery = true;
  busy.BusyPause = true;
  for (const PreferenceValues& p : {idle, battery, busy}) EXPECT_TRUE(DecisionNeedsInputs(p));

  PreferenceValues paused, hour, ended;
  paused.Paused = true;
  hour.Paused = true;
  hour.PausedUntil = 5000;
  ended.Paused = true;
  ended.PausedUntil = 900;
  const PreferenceValues none;
  const PolicyInputs machines[] = {
      {0, std::nullopt, std::nullopt, false},
      {0, 0min, true, true},
      {0, 600min, false, false},
  };
  struct Case {
    const char* name;
    PreferenceValues prefs;
    std::optional<std::int64_t> change;
  };
  const Case cases[] = {
      {"defaults", none, std::nullopt},
      {"paused until resumed", paused, std::nullopt},
      {"paused for a while", hour, 5000},
      {"a pause that has ended", ended, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecisionNeedsInputs(c.prefs));
    EXPECT_EQ(NextDecisionChange(c.prefs, 1000), c.change);
    // Whatever the machine does, the decision stays put until the moment named.
    const auto decided = [&](PolicyInputs in, std::int64_t now) {
      in.nowSeconds = now;
      return DecidePause(c.prefs, in);
    };
    const PauseReason first = decided(machines[0], 1000);
    // The last second before the change, or a hundred pause hours on when none is due. For the
    // pause until 5000 the loop tries 1000, 2999 and 4999, each against all the machines.
    const std::int64_t last = c.change ? *c.change - 1 : 1000 + 100 * kPauseHourSeconds;
    for (std::int64_t now : {std::int64_t{1000}, (1000 + last) / 2, last}) {
      for (const PolicyInputs& in : machines) {
        EXPECT_EQ(decided(in, now), first) << "at " << now;
      }
    }
    // The named moment must really change the decision; a time given too early would pass the loop
    // above but fail here.
    if (c.change) {
      EXPECT_NE(decided(machines[0], *c.change), first);
    }
  }
}

// The counter is atomic because the callback runs on whichever thread calls Set. Joining the
// setter before reading it shows that the watcher was told before Set returned, without any
// waiting.
TEST(PreferencesStore, WatchersHearOfEachChangeUntilTheyGo) {
  PreferenceStore store;
  std::atomic<int> heard{0};
  const int watch = store.Watch([&] { ++heard; });
  PreferenceValues v;
  v.CpuLimit = 40;
  std::thread setter([&] { store.Set(v); });  // told on the setting thread
  setter.join();
  EXPECT_EQ(heard.load(), 1);
  store.Set(v);  // the same values: nothing to tell
  EXPECT_EQ(heard.load(), 1);
  PauseComputing(store);
  EXPECT_EQ(heard.load(), 2);
  store.Unwatch(watch);
  ResumeComputing(store);
  EXPECT_EQ(heard.load(), 2);
}

}  // namespace
}  // namespace velmorant
