/*
 * Exercises WriteLog from the outside: a message goes in, and the tests read back the line in
 * GUILog.txt, the entry in the client's ring and the event that wakes the log view. The file
 * carries UTF-8 text with a UTC stamp, the ring UTF-16 text with a local stamp. The client state
 * is shared by the whole process, so the fixture resets it and points exepath at a fresh directory
 * before a test writes. Further tests cover cutting, rotation, unusable directories and concurrent
 * writers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/EventLog.h"
#include "log/LogLayout.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

using namespace velmorant;
namespace fs = std::filesystem;

namespace {

const std::string kFixtures = VELMORANT_SOURCE_DIR "/tests/log/fixtures";

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first because it would otherwise undo the exepath set below, which decides
    // where GUILog.txt is written.
    ResetClientStateForTests();
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/velmorant-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Client().exepath.Set(U16(dir_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Needed by tests that expect words such as <Info> or [Client]; without it the lines show the
  // keys between question marks.
  void LoadLanguages() { Client().Languages.LoadFile(kFixtures + "/language.ini", 9); }

  std::string LogPath() const { return dir_ + "/GUILog.txt"; }

  std::string FileText() const {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Returns the lines without their ends. Text after the last newline is not returned but fails
  // the check below, so a half-written line cannot go unnoticed. A file that does not exist reads
  // as empty text and gives no lines.
  std::vector<std::string> FileLines() const {
    std::vector<std::string> lines;
    std::string text = FileText();
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "the file ends inside a line";
    return lines;
  }

  std::string dir_;
};

// Splits "[stamp]rest" into its stamp and rest.
std::pair<std::string, std::string> SplitStamp(const std::string& s) {
  // The first bracket closes the stamp, so later ones stay in the rest: "[P2]slow" survives after
  // "<Warning>". Without a bracket the stamp is empty and the whole text is the rest.
  std::size_t close = s.find(']');
  if (close == std::string::npos) return {"", s};
  return {s.substr(0, close + 1), s.substr(close + 1)};
}

// True when `stamp` is what `format` gives for some second in [from, to].
template <typename Format>
bool StampWithin(const std::string& stamp, std::time_t from, std::time_t to, Format format) {
  // The clock may tick between the caller's two readings, so each second of the range is tried,
  // both ends included.
  for (std::time_t t = from; t <= to; ++t) {
    if (format(t) == stamp) return true;
  }
  return false;
}

// One WriteLog call and what it must leave behind. The file and ring texts are kept apart because
// they can differ: a lone surrogate becomes U+FFFD in the UTF-8 file but stays as it is in the
// ring.
struct LineCase {
  const char* name;
  int level;
  int channel;
  std::u16string message;
  std::string fileRest;  // line after the UTC stamp, without the line end
  std::u16string ringRest;
  std::uint32_t colour;
};

TEST_F(EventLogTest, LinesAndEntriesFollowTheLayout) {
  LoadLanguages();
  const LineCase cases[] = {
      {"info global", 0, CH_GLOBAL, u"started", "<Info>[Client]started", u"<Info>[Client]started",
       0x00000000},
      {"warn slot 2", 1, 0x102, u"slow", "<Warning>[P2]slow", u"<Warning>[P2]slow", 0x00FF00FF},
      {"error download", 2, CH_DOWNLOAD, u"x", "<Error>[Download]x", u"<Error>[Download]x",
       0x000000FF},
      {"slot 7", 0, 0x107, u"", "<Info>[P7]", u"<Info>[P7]", 0},
      {"slot 8 is no slot", 0, 0x108, u"m", "<Info><Unknown>m", u"<Info><Unknown>m", 0},
      {"local", 0, CH_LOCAL, u"full", "<Info>[Local]full", u"<Info>[Local]full", 0},
      {"upload", 0, CH_UPLOAD, u"u", "<Info>[Upload]u", u"<Info>[Upload]u", 0},
      {"registration", 0, CH_ADDUSER, u"r", "<Info>[Register]r", u"<Info>[Register]r", 0},
      {"unknown level", 7, CH_GLOBAL, u"?", "<Unknown>[Client]?", u"<Unknown>[Client]?",
       0x00808080},
      {"empty message", 2, CH_UPLOAD, u"", "<Error>[Upload]", u"<Error>[Upload]", 0x000000FF},
      {"non-ASCII", 0, CH_GLOBAL, u"Grüße 数",
       "<Info>[Client]Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x95\xB0",
       u"<Info>[Client]Grüße 数", 0},
      {"lone surrogate", 0, CH_GLOBAL, std::u16string(1, char16_t(0xD800)),
       "<Info>[Client]\xEF\xBF\xBD", std::u16string(u"<Info>[Client]") + char16_t(0xD800), 0},
  };
  // Nothing is cleared between cases, so after case n the file has n lines and the newest entry
  // sits in slot n - 1.
  int n = 0;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::time_t before = std::time(nullptr);
    WriteLog(c.level, c.channel, c.message);
    const std::time_t after = std::time(nullptr);
    ++n;

    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n));
    auto [fileStamp, fileRest] = SplitStamp(lines.back());
    EXPECT_EQ(fileRest, c.fileRest);
    EXPECT_TRUE(StampWithin(fileStamp, before, after, UtcStamp)) << fileStamp;

    ClientState& s = Client();
    ASSERT_EQ(s.LogRing.LogWritten.load(), n);
    const LogEntry& e = s.LogRing.entries[n - 1];
    // A local stamp such as "[2007.01.02 03:00:00]" is 21 characters long: 19 for date and time
    // and two brackets.
    auto [ringStamp, ringRest] = SplitStamp(Utf16ToUtf8(e.text.substr(0, 21)));
    EXPECT_EQ(e.text.substr(21), c.ringRest);
    EXPECT_TRUE(StampWithin(ringStamp, before, after, LocalStamp)) << ringStamp;
    EXPECT_EQ(e.level, c.level);
    EXPECT_EQ(e.colour, c.colour);
    EXPECT_TRUE(s.LogViewEvent.IsSet());
    // Cleared so that the next case has to see the event set by its own write.
    s.LogViewEvent.Reset();
  }
}

// A key without a text is shown as "?key?". The slot tag [P3] is not looked up, so it reads the
// same with no languages loaded. Both calls also go through the narrow string overload.
TEST_F(EventLogTest, WordsWithoutLanguageFileShowTheirKeys) {
  WriteLog(1, CH_UPLOAD, std::string_view("plain"));
  WriteLog(0, 0x103, std::string_view(""));
  std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(SplitStamp(lines[0]).second, "?warn??uploadlog?plain");
  EXPECT_EQ(SplitStamp(lines[1]).second, "?info?[P3]");
}

TEST_F(EventLogTest, StampsOfAZoneEightHoursAheadOfUtc) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC-8", 1);  // POSIX sign: eight hours east of Greenwich
  ::tzset();
  std::tm utc{};
  utc.tm_year = 2007 - 1900;
  utc.tm_mon = 0;
  utc.tm_mday = 1;
  utc.tm_hour = 19;
  // timegm takes the fields as UTC whatever TZ says; mktime would apply the zone under test. 19:00
  // plus eight hours is 03:00 on the next day, so the date has to change as well.
  const std::time_t t = ::timegm(&utc);
  EXPECT_EQ(LocalStamp(t), "[2007.01.02 03:00:00]");
  EXPECT_EQ(UtcStamp(t), "[UTC 2007.01.01 19:00:00]");

  // The same instant stands behind both stamps of one entry.
  LoadLanguages();
  const std::time_t before = std::time(nullptr);
  WriteLog(0, CH_GLOBAL, u"tz");
  const std::time_t after = std::time(nullptr);
  const std::string fileStamp = SplitStamp(FileLines().at(0)).first;
  const std::string ringStamp = Utf16ToUtf8(Client().LogRing.entries[0].text.substr(0, 21));
  // One second must explain both stamps together. Checking them separately would accept a file
  // stamp and a ring stamp taken a second apart.
  bool same = false;
  for (std::time_t s = before; s <= after; ++s) {
    same = same || (UtcStamp(s) == fileStamp && LocalStamp(s) == ringStamp);
  }
  EXPECT_TRUE(same) << fileStamp << " / " << ringStamp;

  // By now the pointer only tells whether TZ was set; the value comes from the copy. An unset TZ
  // is removed again, since an empty one would mean UTC and not the system's zone.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// A trace message stops before the file, the ring and the event. The missing file is proof because
// SetUp gave this test a new directory.
TEST_F(EventLogTest, TraceLevelLeavesEverythingUntouched) {
  LoadLanguages();
  WriteLog(LOG_TRACE, CH_GLOBAL, u"not shown");
  WriteLog(LOG_TRACE, CH_PROCESSOR, std::string_view("nor this"));
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_EQ(Client().LogRing.LogWritten.load(), 0);
  EXPECT_TRUE(Client().LogRing.entries[0].text.empty());
  EXPECT_FALSE(Client().LogViewEvent.IsSet());
}

// LogWritten counts on past the ring size, and entry n lands in slot (n - 1) % 1000. Entry 1001
// thus overwrites slot 0, while slot 1 still holds entry 2 and slot 999 entry 1000. The last entry
// has another level, so a slot that kept its old level or colour would show.
TEST_F(EventLogTest, TheRingKeepsTheLastThousandEntries) {
  LoadLanguages();
  for (int i = 1; i <= 1001; ++i)
    WriteLog(i == 1001 ? 2 : 0, CH_GLOBAL, "entry " + std::to_string(i));
  ClientState& s = Client();
  EXPECT_EQ(s.LogRing.LogWritten.load(), 1001);
  const std::u16string& slot0 = s.LogRing.entries[0].text;
  EXPECT_EQ(slot0.substr(21), u"<Error>[Client]entry 1001");
  EXPECT_EQ(s.LogRing.entries[0].level, 2);
  EXPECT_EQ(s.LogRing.entries[0].colour, 0x000000FFu);
  EXPECT_EQ(s.LogRing.entries[1].text.substr(21), u"<Info>[Client]entry 2");
  EXPECT_EQ(s.LogRing.entries[999].text.substr(21), u"<Info>[Client]entry 1000");
  EXPECT_EQ(FileLines().size(), 1001u);  // the file keeps everything
}

// The limit applies to the UTF-8 bytes of the message in the file, not to its characters, and not
// to the ring.
TEST_F(EventLogTest, LongPartsAreCutOnACharacterBoundary) {
  LoadLanguages();
  struct Case {
    const char* name;
    std::u16string message;
    std::size_t fileBytes;  // of the message part
  } cases[] = {
      {"at the limit", std::u16string(kMaxLogPartBytes, u'a'), kMaxLogPartBytes},
      {"one beyond", std::u16string(kMaxLogPartBytes + 1, u'a'), kMaxLogPartBytes},
      // 6827 three-byte characters would need 20 481 bytes: 6826 fit (20 478).
      {"three-byte characters", std::u16string(6827, u'数'), 20478},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog(0, CH_GLOBAL, c.message);
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), ++n);
    const std::string body =
        SplitStamp(lines.back()).second.substr(std::string("<Info>[Client]").size());
    EXPECT_EQ(body.size(), c.fileBytes);
    // A character cut in half would decode to U+FFFD and come back as other bytes, so an unchanged
    // round trip shows the cut fell between characters.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(body)), body) << "the cut split a character";
    // The ring shows the whole message.
    EXPECT_EQ(Client().LogRing.entries[n - 1].text.size(), 21 + 14 + c.message.size());
  }
}

TEST_F(EventLogTest, AnUnusableDirectoryLosesOnlyTheLine) {
  LoadLanguages();
  const std::string file = dir_ + "/plain-file";
  std::ofstream(file) << "x";
  // The first path runs through a plain file, the second through a directory that does not exist.
  // The check after the loop makes sure logging did not create it.
  const std::string unusable[] = {file + "/sub", dir_ + "/missing/dir"};
  for (const std::string& path : unusable) {
    SCOPED_TRACE(path);
    // Starts each path with an empty ring and an unset event; the languages and exepath belong to
    // the same state and must be set again.
    ResetClientStateForTests();
    LoadLanguages();
    Client().exepath.Set(U16(path));
    WriteLog(1, CH_LOCAL, u"kept in the ring");
    EXPECT_EQ(Client().LogRing.LogWritten.load(), 1);
    EXPECT_EQ(Client().LogRing.entries[0].text.substr(21), u"<Warning>[Local]kept in the ring");
    EXPECT_TRUE(Client().LogViewEvent.IsSet());
  }
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(EventLogTest, ConcurrentWritersLeaveWholeLines) {
  LoadLanguages();
  constexpr int kWriters = 8;
  constexpr int kEach = 300;
  std::atomic<bool> done{false};
  // A reader copies entries as the log page does, to show the ring is shared safely.
  std::thread reader([&] {
    ClientState& s = Client();
    std::int32_t shown = 0;
    while (!done.load()) {
      // The wait has a time limit so that the loop gets back to `done` even when no further write
      // sets the event.
      s.LogViewEvent.WaitFor(std::chrono::milliseconds(5));
      std::lock_guard lock(s.LogLock);
      const std::int32_t written = s.LogRing.LogWritten.load();
      for (; shown < written; ++shown) {
        // If the reader falls more than a ring behind, the slot already holds a newer entry, so
        // only its being filled is checked, not which entry it is.
        EXPECT_FALSE(s.LogRing.entries[shown % kLogRingSize].text.empty());
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value; a reference would follow the loop variable while the threads run.
    writers.emplace_back([w] {
      // Long lines make a torn or interleaved write visible.
      const std::string padding(900, static_cast<char>('a' + w));
      for (int i = 0; i < kEach; ++i) {
        // Channels 0x100 to 0x107 are the eight slots, so the [P] digit in the line must equal the
        // writer's number.
        WriteLog(0, 0x100 + w, "w" + std::to_string(w) + " n" + std::to_string(i) + " " + padding);
      }
    });
  }
  // The writers finish before `done` is set, which keeps the reader running beside them to the
  // end. After its join the checks below need no lock.
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();

  EXPECT_EQ(Client().LogRing.LogWritten.load(), kWriters * kEach);
  const std::regex line(
      R"(\[UTC \d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\]<Info>\[P(\d)\]w(\d) n(\d+) ([a-h]{900}))");
  // Writers may interleave in any order, but the numbers of one writer must run 0, 1, 2 and so on.
  // Together with the total of 2400 lines this rules out lost and doubled lines.
  int next[kWriters] = {};
  std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kEach));
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
    const int w = std::stoi(m[2]);
    EXPECT_EQ(std::stoi(m[1]), w);
    // The pattern accepts any mix of a to h, so this comparison is what catches padding from
    // another writer.
    EXPECT_EQ(m[4].str(), std::string(900, static_cast<char>('a' + w)));
    EXPECT_EQ(std::stoi(m[3]), next[w]++) << "one writer's lines out of order";
  }
}

}  // namespace

// A chatty writer, or a large file left by an earlier run, never takes the log past its
// rotation size: the full file moves to GUILog.txt.1 (one older file only) and every line
// is whole in one of the two; the newest lines are in GUILog.txt, in order.
TEST_F(EventLogTest, TheLogIsRotatedAtItsSize) {
  // A line here takes 143 to 145 bytes, so 400 lines come to about 57,900 bytes and fill the
  // 16,384 more than three times. In the last case 16,374 bytes are there already and one line of
  // 143 would pass the limit, so the old file has to move before the write.
  constexpr std::size_t kLimit = 16 * 1024;
  struct Case {
    const char* name;
    std::size_t leftOver;  // bytes of an earlier run's file
    int lines;
  } cases[] = {
      {"chatty writer", 0, 400},
      {"large file from before", 3 * kLimit, 5},
      {"just below the size", kLimit - 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so both files of the previous case are removed here.
    fs::remove(LogPath());
    fs::remove(LogPath() + ".1");
    // The newline is the last of the leftOver bytes. The temporary stream closes at the end of the
    // statement, so the file is complete before the first write.
    if (c.leftOver > 0) std::ofstream(LogPath()) << std::string(c.leftOver - 1, 'o') << '\n';
    SetLogRotationBytes(kLimit);
    LoadLanguages();
    const std::string padding(100, 'p');
    for (int i = 0; i < c.lines; ++i)
      WriteLog(0, CH_GLOBAL, "n" + std::to_string(i) + " " + padding);
    SetLogRotationBytes(0);

    ASSERT_TRUE(fs::exists(LogPath()));
    EXPECT_LE(fs::file_size(LogPath()), kLimit);
    ASSERT_TRUE(fs::exists(LogPath() + ".1")) << "the full file is kept once";
    // A file that was too large beforehand is moved whole, 49,152 bytes in the second case, so the
    // limit cannot hold for it.
    if (c.leftOver <= kLimit) {
      EXPECT_LE(fs::file_size(LogPath() + ".1"), kLimit);
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename());
    EXPECT_EQ(files.size(), 2u) << "no third file";

    // The newest file ends with the last line written, and its lines count up without gap.
    const std::vector<std::string> lines = FileLines();
    ASSERT_FALSE(lines.empty());
    const std::regex line(R"(\[UTC [^\]]*\]<Info>\[Client\]n(\d+) p{100})");
    // -1 means no line seen yet. The first number is taken as it comes, because earlier lines may
    // have moved to the older file; from there each must be one higher. After n399 this ends at
    // 400, the number of lines written.
    int expected = -1;
    for (const std::string& l : lines) {
      std::smatch m;
      // Also fails on the filler of the earlier run, which must no longer be in GUILog.txt.
      ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
      const int n = std::stoi(m[1]);
      if (expected >= 0) {
        EXPECT_EQ(n, expected);
      }
      expected = n + 1;
    }
    EXPECT_EQ(expected, c.lines);
  }
}
