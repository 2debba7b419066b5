/*
 * Checks how settings get from config.ini into the global ClientState and back, and how a save
 * also creates or removes the autostart entry. Each fixture test works in a temporary directory of
 * its own: it puts a file there, calls LoadSettings, and then looks at the state, or calls
 * SaveSettings and looks at the file. Because the state is global, it is reset before each test
 * and before a reload, and exepath, which says where config.ini lies, has to be set again after a
 * reset. The tests without the fixture cover the plain functions for affinity masks, password
 * coding and the entry's text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/TextCodec.h"
#include "settings/AutostartEntry.h"
#include "settings/SettingsRules.h"
#include "settings/SettingsStore.h"
#include "state/ClientState.h"

using namespace velmorant;
namespace fs = std::filesystem;

namespace {

// Joined at compile time, so VELMORANT_SOURCE_DIR must be a string literal.
const std::string kFixtures = VELMORANT_SOURCE_DIR "/tests/settings/fixtures";

// Reads in binary mode so that a carriage return would show up. A file that cannot be opened gives
// an empty string, which then fails the caller's comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velmorant-settings-XXXXXX";
    // On failure SetUp ends here, with root_ still empty and the environment unchanged.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/client";
    fs::create_directory(dir_);
    // The autostart entry must never touch the real desktop's configuration.
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    // LoadSettings and SaveSettings find config.ini through this directory.
    Client().exepath.Set(U16(dir_));
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string ConfigPath() const { return dir_ + "/config.ini"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before a load
  // follows. Earlier content is replaced.
  void WriteConfig(const std::string& text) const { std::ofstream(ConfigPath()) << text; }
  void UseFixture(const std::string& name) const {
    fs::copy_file(kFixtures + "/" + name, ConfigPath(), fs::copy_options::overwrite_existing);
  }
  // Loads `text` into a fresh state.
  void LoadFrom(const std::string& text) {
    // The reset comes first so that a value left by an earlier load cannot pass for one read from
    // this text; exepath is set after it for the same state.
    ResetClientStateForTests();
    Client().exepath.Set(U16(dir_));
    WriteConfig(text);
    LoadSettings();
  }

  std::string root_;
  std::string dir_;
};

TEST_F(SettingsTest, AnEmptyFileGivesTheDefaultsAndASaveWritesEveryKey) {
  UseFixture("empty.ini");
  LoadSettings();
  ClientState& c = Client();
  EXPECT_EQ(c.Server.Get(), u"localhost:8080");
  EXPECT_EQ(c.URL_AddUser.Get(), u"/isapi/interfacev4.dll?adduser");
  EXPECT_EQ(c.URL_Upload.Get(), u"/isapi/interfacev4.dll?uploadwu");
  EXPECT_EQ(c.URL_Download.Get(), u"/isapi/interfacev4.dll?downloadwu");
  EXPECT_EQ(c.Cache_High, 5);
  EXPECT_EQ(c.Cache_Low, 3);
  EXPECT_EQ(c.Upload_Retry, 3);
  EXPECT_EQ(c.Download_Retry, 3);
  EXPECT_EQ(c.Language.Get(), u"__");
  EXPECT_TRUE(c.Ballon && c.Autorun && c.CanDownload);
  EXPECT_EQ(c.Name.Get(), u"noname");
  // The default is given in its stored form; this line and the next tie that form to the
  // one-letter password it stands for.
  EXPECT_EQ(c.Password.Get(), DecodePassword("kkqB"));
  EXPECT_EQ(c.Password.Get(), u"g");
  EXPECT_EQ(c.Email.Get(), u"noemail");
  EXPECT_EQ(c.Credit, 0);
  EXPECT_EQ(c.UploadNumber, 0);
  EXPECT_EQ(c.DownloadNumber, 0);
  EXPECT_EQ(c.CacheNumber, 0);
  for (int n = 0; n < kProcessorSlots; ++n) {
    EXPECT_TRUE(c.ProcessorSettings[n].Init);
    EXPECT_TRUE(c.ProcessorSettings[n].Enable);
    // The expected mask is computed, not fixed, because it depends on the processors of the
    // machine running the test.
    EXPECT_EQ(c.ProcessorSettings[n].Affinity, DefaultSlotMask(n, SystemProcessorMask()));
  }
  EXPECT_TRUE(c.SettingsLoaded);

  SaveSettings();
  // The fixture holds marks such as @0@ and @1@ in place of the affinities, which differ between
  // machines; the loop fills them in before the whole file is compared.
  std::string expected = ReadFile(kFixtures + "/defaults_saved.ini");
  for (int n = 0; n < kProcessorSlots; ++n) {
    const std::string mark = "@" + std::to_string(n) + "@";
    // Slot n's default is the n-th processor this process may run on.
    const std::uint32_t mask = DefaultSlotMask(n, SystemProcessorMask());
    // Masks are written as signed numbers, so 0x80000000 would appear as -2147483648. If a mark
    // were absent from the fixture, find would return npos and replace would throw.
    expected.replace(expected.find(mark), mark.size(),
                     std::to_string(static_cast<std::int32_t>(mask)));
  }
  EXPECT_EQ(ReadFile(ConfigPath()), expected);
}

TEST_F(SettingsTest, AMissingFileGivesTheDefaultsAndTheNextSaveCreatesIt) {
  LoadSettings();
  EXPECT_EQ(Client().Name.Get(), u"noname");
  // Loading alone must not create the file; only the save does.
  EXPECT_FALSE(fs::exists(ConfigPath()));
  SaveSettings();
  EXPECT_NE(ReadFile(ConfigPath()).find("\nName=noname\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(ConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the password";
}

// The password is in the file: whatever mode an older file had, every rewrite leaves it
// readable by its owner only.
TEST_F(SettingsTest, EveryRewriteLeavesTheFileReadableByItsOwnerOnly) {
  // The modes run from too open to too strict. With 0400 even the owner may not write, so a plain
  // open for writing would fail for an ordinary user, yet the save has to succeed.
  for (mode_t before : {mode_t{0644}, mode_t{0666}, mode_t{0604}, mode_t{0600}, mode_t{0400}}) {
    SCOPED_TRACE(before);
    {
      // The inner scope closes the stream, so the text is written out before the mode is changed.
      std::ofstream out(ConfigPath());
      out << "[User]\nName=someone\n";
    }
    ASSERT_EQ(::chmod(ConfigPath().c_str(), before), 0);
    LoadSettings();
    SaveSettings();
    struct stat st {};
    ASSERT_EQ(::stat(ConfigPath().c_str(), &st), 0);
    // The wider mask also covers the setuid, setgid and sticky bits, which must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(ReadFile(ConfigPath()).find("\nName=someone\n"), std::string::npos);
  }
}

// Pairs a file text with a function that picks one field and widens it to 64 bits, so counts,
// flags and the credit can share one table.
struct NumberCase {
  const char* text;
  std::function<std::int64_t(const ClientState&)> field;
  std::int64_t expected;
};

TEST_F(SettingsTest, NumbersAreReadWithTheirLimits) {
  // The braces refuse a narrowing conversion at compile time, so no field can be cut short
  // unnoticed.
  auto high = [](const ClientState& c) { return std::int64_t{c.Cache_High}; };
  auto low = [](const ClientState& c) { return std::int64_t{c.Cache_Low}; };
  auto upRetry = [](const ClientState& c) { return std::int64_t{c.Upload_Retry}; };
  auto downRetry = [](const ClientState& c) { return std::int64_t{c.Download_Retry}; };
  auto credit = [](const ClientState& c) { return std::int64_t{c.Credit}; };
  auto ballon = [](const ClientState& c) { return std::int64_t{c.Ballon}; };
  auto limit = [](const ClientState& c) { return std::int64_t{c.RequestTimeLimit}; };
  auto first = [](const ClientState& c) { return std::int64_t{c.BackoffFirst}; };
  auto longest = [](const ClientState& c) { return std::int64_t{c.BackoffLongest}; };
  auto empty = [](const ClientState& c) { return std::int64_t{c.EmptyPassPause}; };
  // A value out of range falls back to the default and is not moved to the nearest limit:
  // Cache_High=101 gives 5, while 100 stays. BackoffLongest is raised to BackoffFirst when it is
  // smaller, so 600 and 40 give 600. Credit is read more strictly than the cache marks: "12x"
  // leaves it at 0, whereas "7 units" gives Cache_High 7.
  const NumberCase cases[] = {
      {"", limit, 180},
      {"", first, 60},
      {"", longest, 3600},
      {"", empty, 60},
      {"[Network]\nRequestTimeLimit=20", limit, 20},
      {"[Network]\nRequestTimeLimit=0", limit, 180},
      {"[Network]\nRequestTimeLimit=86401", limit, 180},
      {"[Network]\nBackoffFirst=5\nBackoffLongest=40", first, 5},
      {"[Network]\nBackoffFirst=5\nBackoffLongest=40", longest, 40},
      {"[Network]\nBackoffFirst=600\nBackoffLongest=40", longest, 600},
      {"[Network]\nBackoffFirst=-1", first, 60},
      {"[Network]\nEmptyPassPause=1", empty, 1},
      {"[System]\nCache_High=250", high, 5},
      {"[System]\nCache_High=101", high, 5},
      {"[System]\nCache_High=-1", high, 5},
      {"[System]\nCache_High=100", high, 100},
      {"[System]\nCache_High=0", high, 0},
      {"[System]\nCache_High=none", high, 0},  // no number reads as 0, which is in range
      {"[System]\nCache_High=7 units", high, 7},
      {"[System]\nCache_High=4294967301", high, 5},
      {"[System]\nCache_Low=101", low, 3},
      {"[System]\nCache_Low=-1", low, 3},
      {"[System]\nCache_Low=100", low, 100},
      {"[System]\nCache_Low=0", low, 0},
      {"[System]\nUpload_Retry=0", upRetry, 0},
      {"[System]\nUpload_Retry=-4", upRetry, -4},
      {"[System]\nDownload_Retry=-2147483648", downRetry, -2147483648LL},
      {"[System]\nBallon=0", ballon, 0},
      {"[System]\nBallon=-3", ballon, 1},
      {"[User]\nCredit=12345678901", credit, 12345678901LL},
      {"[User]\nCredit=-9223372036854775808", credit, INT64_MIN},
      {"[User]\nCredit=9223372036854775808", credit, 0},  // does not parse: unchanged
      {"[User]\nCredit=12x", credit, 0},
      {"[User]\nCredit=", credit, 0},
      {"[User]\nCredit=+5", credit, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from a reset state, so a result of 0 or a default cannot come from the case
    // before.
    LoadFrom(c.text);
    EXPECT_EQ(c.field(Client()), c.expected);
  }
}

TEST_F(SettingsTest, BadInputEndsAtDefinedValues) {
  UseFixture("bad_input.ini");
  LoadSettings();
  ClientState& c = Client();
  EXPECT_EQ(c.Server.Get(), std::u16string(1023, u's'));
  EXPECT_EQ(c.Cache_High, 42);
  EXPECT_EQ(c.Cache_Low, 3);  // far beyond 32 bits, so beyond 100
  EXPECT_EQ(c.Upload_Retry, -7);
  EXPECT_EQ(c.Download_Retry, 12);
  EXPECT_FALSE(c.Ballon);
  EXPECT_FALSE(c.Autorun);
  EXPECT_FALSE(c.CanDownload);
  EXPECT_EQ(c.Language.Get(), u"DE");  // the first of two equal keys
  EXPECT_EQ(c.Name.Get(), u"alice");
  EXPECT_EQ(c.Credit, 0);
  EXPECT_EQ(c.Password.Get(), u"g");  // a last group of three symbols is ignored
  EXPECT_EQ(c.UploadNumber, INT32_MAX);
  EXPECT_EQ(c.DownloadNumber, INT32_MIN);
  EXPECT_EQ(c.CacheNumber, 0);
  EXPECT_EQ(c.Email.Get(), u"a@b.example");
  EXPECT_FALSE(c.ProcessorSettings[3].Init);
  EXPECT_TRUE(c.ProcessorSettings[3].Enable);
  // The expected value goes through CheckedAffinity because a machine without processor 0 or 31 in
  // its mask would get the system mask instead.
  EXPECT_EQ(c.ProcessorSettings[3].Affinity, CheckedAffinity(0x80000001u, SystemProcessorMask()));
  EXPECT_EQ(c.ProcessorSettings[5].Affinity, CheckedAffinity(1u, SystemProcessorMask()));

  // What was read goes back whole and reads back the same.
  SaveSettings();
  const std::string saved = ReadFile(ConfigPath());
  EXPECT_NE(saved.find("Cache_High=42\n"), std::string::npos);
  EXPECT_NE(saved.find("Server=" + std::string(1023, 's') + "\n"), std::string::npos);
  EXPECT_EQ(saved.find('\r'), std::string::npos);
  // Without the reset the values checked below could simply be those still in memory.
  ResetClientStateForTests();
  Client().exepath.Set(U16(dir_));
  LoadSettings();
  EXPECT_EQ(Client().Language.Get(), u"DE");
  EXPECT_EQ(Client().UploadNumber, INT32_MAX);
  EXPECT_EQ(Client().ProcessorSettings[3].Affinity, c.ProcessorSettings[3].Affinity.load());
}

TEST_F(SettingsTest, AZeroAffinityBecomesTheSystemMask) {
  // "nothing" holds no number and reads as 0, so both slots end the same way.
  LoadFrom("[P3]\nAffinity=0\n[P4]\nAffinity=nothing\n");
  EXPECT_EQ(Client().ProcessorSettings[3].Affinity, SystemProcessorMask());
  EXPECT_EQ(Client().ProcessorSettings[4].Affinity, SystemProcessorMask());
}

// A mask is kept whole if it shares at least one bit with the system's: 6 and 3 have bit 1 in
// common, so 6 stays 6 and is not trimmed to 2. With 4 and 3 nothing is shared, and the result is
// 3.
TEST(SettingsAffinity, AMaskOutsideTheSystemsBecomesTheSystemMask) {
  struct Case {
    std::uint32_t mask, system, expected;
  } cases[] = {
      {0, 3, 3}, {4, 3, 3},           {2, 3, 2},
      {6, 3, 6}, {0x80000000u, 3, 3}, {0x80000000u, 0x80000000u, 0x80000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckedAffinity(c.mask, c.system), c.expected) << c.mask;
}

// Slot n serves the n-th processor the client may run on, so that on a machine with
// more processors than slots, or under taskset, each slot has a processor of its own.
TEST(SettingsAffinity, DefaultMasksFollowTheAffinityInOrder) {
  // Slot n gets the n-th set bit, counted from the lowest. In 0b1010100 bits 2, 4 and 6 are set,
  // so slot 1 gets bit 4. When there are too few set bits, as for slot 4 in 0xF0, the slot gets
  // the whole mask.
  struct Case {
    std::uint32_t system;
    int slot;
    std::uint32_t expected;
  } cases[] = {
      {0xFF, 0, 0x01},
      {0xFF, 7, 0x80},    // processors 0 to 7
      {0xFFFF, 7, 0x80},  // sixteen: the first eight
      {0xF0, 0, 0x10},
      {0xF0, 3, 0x80},  // taskset -c 4-7
      {0xF0, 4, 0xF0},  // fewer processors than slots
      {0b1010100, 1, 0b0010000},
      {0b1010100, 2, 0b1000000},  // gaps in the affinity
      {0x80000000u, 0, 0x80000000u},
      {0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultSlotMask(c.slot, c.system), c.expected) << c.system << " slot " << c.slot;
}

// The system mask here is the test's own affinity: ctest also runs this suite under
// "taskset -c 0-1".
TEST_F(SettingsTest, OnTwoProcessorsMasksOutsideThemBecomeThree) {
  // The expected masks below hold only for a system mask of exactly 3, so any other affinity skips
  // the test.
  if (SystemProcessorMask() != 3) GTEST_SKIP() << "needs the affinity of taskset -c 0-1";
  LoadFrom("[P0]\nAffinity=4\n[P1]\nAffinity=2\n[P3]\nAffinity=0\n[P6]\nAffinity=-2147483647\n");
  // P0's 4 shares no bit with 3 and becomes 3, while P1's 2 is kept. P6's -2147483647 is
  // 0x80000001, which shares bit 0 and stays whole. P2, P4, P5 and P7 are not in the file, and as
  // slots past the second processor they default to 3.
  const std::uint32_t expected[kProcessorSlots] = {3, 2, 3, 3, 3, 3, 0x80000001u, 3};
  for (int n = 0; n < kProcessorSlots; ++n) {
    EXPECT_EQ(Client().ProcessorSettings[n].Affinity, expected[n]) << "P" << n;
  }
  SaveSettings();
  const std::string saved = ReadFile(ConfigPath());
  EXPECT_NE(saved.find("[P6]\nInit=1\nEnable=1\nAffinity=-2147483647\n"), std::string::npos);
  EXPECT_NE(saved.find("[P2]\nInit=1\nEnable=1\nAffinity=3\n"), std::string::npos);
}

TEST_F(SettingsTest, AMaskWithBit31IsWrittenNegativeAndReadBackToTheSameBits) {
  LoadSettings();
  // Adding the system mask guarantees a shared bit; bit 31 alone would be replaced on load on a
  // machine without processor 31.
  const std::uint32_t mask = 0x80000000u | SystemProcessorMask();
  Client().ProcessorSettings[2].Affinity = mask;
  SaveSettings();
  EXPECT_NE(ReadFile(ConfigPath())
                .find("Affinity=" + std::to_string(static_cast<std::int32_t>(mask)) + "\n"),
            std::string::npos);
  ResetClientStateForTests();
  Client().exepath.Set(U16(dir_));
  LoadSettings();
  EXPECT_EQ(Client().ProcessorSettings[2].Affinity, mask);
}

TEST(PasswordEncoding, StoredFormsDecodeAsDefined) {
  struct Case {
    const char* name;
    std::string stored;
    std::u16string plain;
  } cases[] = {
      {"empty", "", u""},
      {"default", "kkqB", u"g"},
      {"six symbols give one unit", "kT3xM8", u"\u0123"},
      {"three symbols give nothing", "kT3", u""},
      {"a symbol outside counts as 0", "k!qB", u"g"},
      {"all outside", "????kkqB", u""},  // a zero unit ends the text
      {"highest unit", "cccc", u"\uFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePassword(c.stored), c.plain) << c.name;
}

TEST(PasswordEncoding, EveryUnitBecomesFourSymbolsThatDecodeBack) {
  // The last but one entry holds the highest unit and the lowest that can come back, since a zero
  // unit would end the text on decoding.
  const std::u16string passwords[] = {u"a", u"g", u"secret", u"pässwörd", u"\uFFFF\u0001", u"数"};
  for (const std::u16string& p : passwords) {
    const std::string stored = EncodePassword(p);
    // The size counts UTF-16 units, not bytes or characters: "pässwörd" has 8 units and so 32
    // symbols.
    EXPECT_EQ(stored.size(), 4 * p.size());
    // isgraph is undefined for negative values, which a plain char may hold, hence the cast.
    for (char ch : stored) EXPECT_TRUE(std::isgraph(static_cast<unsigned char>(ch))) << stored;
    // A space, or one of the characters that mark keys, comments and sections in such a file,
    // could keep the stored form from being read back whole.
    EXPECT_EQ(stored.find_first_of(" =;[]"), std::string::npos);
    EXPECT_EQ(DecodePassword(stored), p);
  }
  EXPECT_EQ(EncodePassword(u"g"), "kkqB");
  EXPECT_EQ(EncodePassword(u""), "");
}

TEST_F(SettingsTest, PasswordsTravelInTheirStoredForm) {
  struct Case {
    std::u16string password;
    std::u16string reloaded;
  } cases[] = {
      {u"x", u"x"},
      {u"pässwörd", u"pässwörd"},
      {std::u16string(300, u'p'), std::u16string(255, u'p')},  // at most 255 units are stored
  };
  for (const Case& c : cases) {
    // A load has to come before the save, because SaveSettings writes nothing until the settings
    // have been loaded.
    LoadFrom("");
    Client().Password.Set(c.password);
    SaveSettings();
    const std::string saved = ReadFile(ConfigPath());
    // This searches the whole file, so for the password "x" no key or value anywhere in it may
    // contain that letter.
    EXPECT_EQ(saved.find(Utf16ToUtf8(c.password)), std::string::npos) << "stored in the clear";
    LoadFrom(saved);
    EXPECT_EQ(Client().Password.Get(), c.reloaded);
  }
}

TEST_F(SettingsTest, ALargeCreditSurvivesALoadAndASave) {
  // The number is beyond 32 bits, so a narrower type anywhere on the way in or out would change
  // it.
  LoadFrom("[User]\nCredit=12345678901\n");
  EXPECT_EQ(Client().Credit, 12345678901LL);
  SaveSettings();
  EXPECT_NE(ReadFile(ConfigPath()).find("\nCredit=12345678901\n"), std::string::npos);
  LoadFrom(ReadFile(ConfigPath()));
  EXPECT_EQ(Client().Credit, 12345678901LL);
}

TEST_F(SettingsTest, ASaveBringsTheCacheMarksIntoRange) {
  LoadSettings();
  // Set directly in the state, these values bypass the checks made on loading, so it is the save
  // that has to correct them.
  Client().Cache_High = 101;
  Client().Cache_Low = -1;
  SaveSettings();
  // The save puts the defaults into the state as well as into the file, so the two agree
  // afterwards.
  EXPECT_EQ(Client().Cache_High, 5);
  EXPECT_EQ(Client().Cache_Low, 3);
  const std::string saved = ReadFile(ConfigPath());
  EXPECT_NE(saved.find("\nCache_High=5\nCache_Low=3\n"), std::string::npos);
}

TEST_F(SettingsTest, ALineBreakInAValueCannotAddKeys) {
  LoadSettings();
  // Written out unchanged, this would start a line of its own for Credit and open a section. The
  // name must come back cut at the first line break, with Credit still 0.
  Client().Name.Set(u"bob\nCredit=999\r\n[P0]");
  SaveSettings();
  LoadFrom(ReadFile(ConfigPath()));
  EXPECT_EQ(Client().Name.Get(), u"bob");
  EXPECT_EQ(Client().Credit, 0);
}

// No LoadSettings comes first here. A save at this point would overwrite the stored settings with
// values that were never read from them, so it must leave both the file and the autostart entry
// alone.
TEST_F(SettingsTest, NothingIsSavedBeforeTheSettingsAreLoaded) {
  Client().Name.Set(u"ghost");
  SaveSettings();
  EXPECT_FALSE(fs::exists(ConfigPath()));
  EXPECT_FALSE(fs::exists(AutostartEntryPath()));
}

TEST_F(SettingsTest, AnUnusableDirectoryLosesTheSettingsSilently) {
  std::ofstream(root_ + "/plain-file") << "x";
  // The first path runs through a regular file, so it can never be a directory; the second could
  // be created, but the save must not do so.
  const std::string unusable[] = {root_ + "/plain-file/sub", root_ + "/missing/dir"};
  for (const std::string& path : unusable) {
    SCOPED_TRACE(path);
    ResetClientStateForTests();
    Client().exepath.Set(U16(path));
    LoadSettings();
    EXPECT_EQ(Client().Name.Get(), u"noname");
    Client().Name.Set(u"alice");
    SaveSettings();
    // The failed save leaves the state in memory as it was, so the client can go on with it.
    EXPECT_EQ(Client().Name.Get(), u"alice");
    EXPECT_TRUE(fs::exists(AutostartEntryPath()));  // the entry does not depend on the file
  }
  EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST_F(SettingsTest, TheAutostartEntryFollowsAutorun) {
  LoadSettings();
  // A name other than "noname" is needed, as no entry is written without a registered user.
  Client().Name.Set(u"alice");
  const std::string entry = AutostartEntryPath();
  EXPECT_EQ(entry, root_ + "/config/autostart/velmorant.desktop");
  char self[4096] = {};
  // readlink adds no terminator. The zeroed buffer and the size reduced by one make sure there is
  // one.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The second false saves with no entry left to remove, which must pass quietly; the last true
  // checks that the entry comes back.
  for (bool autorun : {true, false, false, true}) {
    SCOPED_TRACE(autorun);
    Client().Autorun = autorun;
    SaveSettings();
    ASSERT_EQ(fs::exists(entry), autorun);
    if (autorun) {
      // Compares with the unescaped path, so the test binary must not lie in a path with
      // characters that the Exec line escapes.
      EXPECT_NE(ReadFile(entry).find("\nExec=\"" + std::string(self) + "\" /hide\n"),
                std::string::npos);
      EXPECT_EQ(ReadFile(entry), AutostartEntryText(self));
    }
  }
  // Without XDG_CONFIG_HOME the entry lies under ~/.config.
  ::unsetenv("XDG_CONFIG_HOME");
  // SetUp sets XDG_CONFIG_HOME again, so removing it here does not carry over to the next test.
  EXPECT_EQ(AutostartEntryPath(), root_ + "/.config/autostart/velmorant.desktop");
  SaveSettings();
  EXPECT_TRUE(fs::exists(root_ + "/.config/autostart/velmorant.desktop"));
}

TEST_F(SettingsTest, TheAutostartEntryWaitsForARegisteredUser) {
  LoadSettings();
  struct Case {
    const char16_t* name;
    bool autorun;
    bool entry;
  } cases[] = {
      {u"noname", true, false},                            // a cancelled or failed registration
      {u"alice", true, true},   {u"noname", true, false},  // an entry left from before goes again
      {u"alice", false, false}, {u"NoName", true, true},   // only the exact mark means "no user"
  };
  // The cases build on each other, with one state and one directory for all: the third finds the
  // entry that the second created and must see it removed.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.autorun ? "autorun " : "") + Utf16ToUtf8(c.name));
    Client().Name.Set(c.name);
    Client().Autorun = c.autorun;
    SaveSettings();
    EXPECT_EQ(fs::exists(AutostartEntryPath()), c.entry);
  }
}

TEST(AutostartEntry, ExecQuotesThePath) {
  // Two layers of escaping add up. Inside the quotes a dollar sign, backquote, double quote or
  // backslash gets a backslash, and then the entry format doubles every backslash: $ becomes \\$
  // and a single backslash becomes four. A percent sign is doubled because it would otherwise
  // start a field code.
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/opt/velmorant/Velmorant GUI", R"(Exec="/opt/velmorant/Velmorant GUI" /hide)"},
      {"/home/a$b/x`y\"z", R"(Exec="/home/a\\$b/x\\`y\\"z" /hide)"},
      {"/tmp/back\\slash/100%", R"(Exec="/tmp/back\\\\slash/100%%" /hide)"},
  };
  for (const Case& c : cases) {
    const std::string text = AutostartEntryText(c.path);
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  }
}

}  // namespace
