/*
 * Checks how the cache file is read and written: which records a load accepts, what is left of the
 * table and of the file when something fails, and what happens to a file from which records were
 * dropped. Most cases build text from sample records, change single words, load it and compare the
 * IDs that remain. The reader works on a stream of words and not on lines, so a damaged record can
 * cost its neighbour or let the reader find its place again. Save and load share the global client
 * state, so tests that imitate a restart reset it and set the cache path again.
 */
#include <sys/mount.h>

#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheOperations.h"

using namespace velmorant;
using namespace velmorant::testing;
namespace fs = std::filesystem;

namespace {

// Takes the record by value, so the one passed in stays as it was; a lambda without captures
// converts to the function pointer.
Record With(Record r, void (*change)(Record&)) {
  change(r);
  return r;
}

const Record A = Unit("wu-a");
// Has values at the ends of the 64-bit range and a negative one, so narrowing or a lost sign would
// show.
const Record B = With(Unit("wu-b", 2), [](Record& r) {
  r.Current = 1500;
  r.High = -1;
  r.Mid = INT64_MAX;
  r.Low = INT64_MIN;
  r.Opn = 77;
  r.CpuTime = 123456789;
});
const Record C = Unit("wu-c");

// A line of r with the word at `index` (0-based, dates count as two words) replaced.
std::string ReplaceWord(const std::string& line, int index, const std::string& word) {
  // Each word is stored with the separator that ended it. Text after the last separator would be
  // lost, which does not matter for a record line because it ends in a line break.
  std::vector<std::string> words;
  std::string current;
  for (char ch : line) {
    if (ch == '\t' || ch == ' ' || ch == '\n') {
      words.push_back(current);
      current.clear();
      words.back() += ch;
    } else {
      current += ch;
    }
  }
  std::string out;
  for (int i = 0; i < static_cast<int>(words.size()); ++i) {
    // Only the word is exchanged; its own separator is put back, so the layout of the line stays
    // the same.
    out += i == index ? word + words[i].back() : words[i];
  }
  return out;
}

// The checksum in the line is not recomputed, so a change to a field it covers makes the record
// fail. Word 0 is the ID, 1 Param, 2 to 4 From, Current and To, 8 the checksum, 11 to 14 the
// dates, 15 Priority and 16 State.
std::string LineWithWord(const Record& r, int index, const std::string& word) {
  return ReplaceWord(r.Line(), index, word);
}

struct LoadCase {
  const char* name;
  std::string text;
  int result;
  std::string ids;  // IDs of the loaded records, in order
};

std::vector<LoadCase> LoadCases() {
  // The pair marks the limit: 1023 bytes still load, one more and the record is dropped.
  const std::string longId(1023, 'i');
  const std::string tooLongId(1024, 'i');
  Record longIdRecord = Unit(longId);
  Record tooLongIdRecord = Unit(tooLongId);
  Record fullDates = Unit("wu-d");
  // 255 + 1 + 255 gives 511 bytes, the longest date that loads; overDates has one letter more in
  // its first word and is dropped.
  fullDates.DownloadDate = std::string(255, 'd') + " " + std::string(255, 't');  // 511 bytes
  fullDates.ExpireDate = "e " + std::string(509, 'x');
  Record overDates = Unit("wu-o");
  overDates.ExpireDate = std::string(256, 'd') + " " + std::string(255, 't');  // 512 bytes
  Record minimum = Unit("wu-min");
  minimum.Low = INT64_MIN;
  minimum.High = INT64_MAX;
  Record oddState = Unit("wu-7", 7);
  Record negative = Unit("wu-neg", 1, -1);
  Record utf8 = Unit("wu-\xc3\xa9");
  utf8.ExpireDate = "2024-03-06 \xe2\x8c\x9a";

  std::string crlf = A.Line() + B.Line();
  // Continues two characters on, past the inserted carriage return and the line break itself, or
  // the same break would be found again without end.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, "\r");
  }
  std::string noFinalBreak = A.Line() + B.Line();
  noFinalBreak.pop_back();

  Record oneWordDate = Unit("wu-x");
  // One word short, so the reader looks for State in the next record's ID. The word wu-b is no
  // number and still begins its own record, but 1234 is taken as State and that record is lost
  // too.
  oneWordDate.DownloadDate = "2024-3-5";
  Record threeWordDate = Unit("wu-y");
  // One word too many, which puts 09:07:01 where Priority belongs. That is no number, so the
  // record is dropped, and the reader is back in step at wu-b.
  threeWordDate.DownloadDate = "2024-3-5 9:7:1 extra";
  Record numericId = Unit("1234");
  Record numericId2 = Unit("5678");

  // The result is 0 in every row, since dropping a record is not a failed load. Edits to Param,
  // the dates or Priority pass because the checksum does not cover them; an edit to a covered
  // field costs that one record and its neighbours stay.
  return {
      {"empty file", "", 0, ""},
      {"only white space", " \r\n\t\n", 0, ""},
      {"two records", A.Line() + B.Line(), 0, "wu-a wu-b"},
      {"carriage returns", crlf, 0, "wu-a wu-b"},
      {"no final line break", noFinalBreak, 0, "wu-a wu-b"},
      {"blanks instead of tabs, lines joined",
       [] {
         std::string s = A.Line() + B.Line();
         // Both records now stand on one line, which must make no difference to a reader that goes
         // by words.
         for (char& ch : s) ch = (ch == '\t' || ch == '\n') ? ' ' : ch;
         return s;
       }(),
       0, "wu-a wu-b"},
      {"Param edited", LineWithWord(A, 1, "999") + B.Line(), 0, "wu-a wu-b"},
      {"dates edited", ReplaceWord(LineWithWord(A, 11, "1999-1-1"), 14, "0:0") + B.Line(), 0,
       "wu-a wu-b"},
      {"Priority edited", LineWithWord(A, 15, "-40") + B.Line(), 0, "wu-a wu-b"},
      {"From edited", A.Line() + LineWithWord(B, 2, "1001") + C.Line(), 0, "wu-a wu-c"},
      {"Current edited", A.Line() + LineWithWord(B, 3, "1501") + C.Line(), 0, "wu-a wu-c"},
      {"To edited", A.Line() + LineWithWord(B, 4, "1") + C.Line(), 0, "wu-a wu-c"},
      {"High edited", A.Line() + LineWithWord(B, 5, "0") + C.Line(), 0, "wu-a wu-c"},
      {"Mid edited", A.Line() + LineWithWord(B, 6, "0") + C.Line(), 0, "wu-a wu-c"},
      {"Low edited", A.Line() + LineWithWord(B, 7, "0") + C.Line(), 0, "wu-a wu-c"},
      {"checksum edited", A.Line() + B.Line(1) + C.Line(), 0, "wu-a wu-c"},
      {"Opn edited", A.Line() + LineWithWord(B, 9, "78") + C.Line(), 0, "wu-a wu-c"},
      {"CpuTime edited", A.Line() + LineWithWord(B, 10, "0") + C.Line(), 0, "wu-a wu-c"},
      {"State edited", A.Line() + LineWithWord(B, 16, "1") + C.Line(), 0, "wu-a wu-c"},
      {"ID edited", A.Line() + LineWithWord(B, 0, "wu-B") + C.Line(), 0, "wu-a wu-c"},
      {"valid record of another state", oddState.Line() + A.Line(), 0, "wu-7 wu-a"},
      {"negative priority", negative.Line(), 0, "wu-neg"},
      {"extreme numbers", minimum.Line(), 0, "wu-min"},
      {"8-bit text", utf8.Line(), 0, "wu-\xc3\xa9"},
      {"last record cut short", A.Line() + B.Line().substr(0, 40), 0, "wu-a"},
      {"one-word date, next ID not a number", A.Line() + oneWordDate.Line() + B.Line(), 0,
       "wu-a wu-b"},
      {"three-word date, reader falls back into step", threeWordDate.Line() + B.Line() + C.Line(),
       0, "wu-b wu-c"},
      {"one-word date before a numeric ID drops that record too",
       oneWordDate.Line() + numericId.Line() + numericId2.Line() + A.Line(), 0, "5678 wu-a"},
      {"garbage between records", A.Line() + "garbage 12x -\n" + B.Line(), 0, "wu-a wu-b"},
      {"sign without digits", LineWithWord(A, 2, "-") + B.Line(), 0, "wu-b"},
      {"number glued to a word", LineWithWord(A, 2, "1000x") + B.Line(), 0, "wu-b"},
      {"ID of 1023 bytes", longIdRecord.Line(), 0, longId},
      {"ID of 1024 bytes dropped", tooLongIdRecord.Line() + A.Line(), 0, "wu-a"},
      {"dates of 511 bytes", fullDates.Line(), 0, "wu-d"},
      {"date of 512 bytes dropped", overDates.Line() + A.Line(), 0, "wu-a"},
      {"64-bit overflow dropped", LineWithWord(A, 1, "9223372036854775808") + B.Line(), 0, "wu-b"},
      {"huge number dropped", LineWithWord(A, 1, std::string(400, '9')) + B.Line(), 0, "wu-b"},
      {"32-bit Priority overflow dropped", LineWithWord(A, 15, "2147483648") + B.Line(), 0, "wu-b"},
      {"NUL inside ID dropped", LineWithWord(A, 0, std::string("wu-a\0z", 6)) + B.Line(), 0,
       "wu-b"},
  };
}

class CacheFileTest : public CacheTest {};

}  // namespace

TEST_F(CacheFileTest, LoadsTheWordStreamAsTheClientAlwaysHas) {
  for (const LoadCase& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    ResetClientStateForTests();
    Client().CachePath.Set(Utf8ToUtf16(cacheFile_.string()));
    // A record from before the load. It must be gone afterwards even for an empty file, which
    // shows that a successful load replaces the table and does not add to it.
    Place(0, Unit("stale"));
    WriteFile(cacheFile_, c.text);
    EXPECT_EQ(LoadCache(), c.result);
    EXPECT_EQ(Ids(), c.ids);
    std::lock_guard lock(Client().CacheMutex);
    const WorkUnitCache& cache = Client().WorkUnitCache;
    for (int i = 0; i < cache.count; ++i) EXPECT_TRUE(VerifyRecord(cache.slots[i]));
    // The slots behind the loaded records must be cleared too, not merely lie beyond count.
    for (int i = cache.count; i < kCacheSlots; ++i) ASSERT_EQ(cache.slots[i].State, WU_EMPTY);
  }
}

TEST_F(CacheFileTest, LoadedRecordKeepsEveryField) {
  // Uses B because its numbers differ from field to field, so two fields read in the wrong order
  // would be noticed.
  WriteFile(cacheFile_, B.Line());
  ASSERT_EQ(LoadCache(), 0);
  const WorkUnit w = SlotAt(0);
  EXPECT_STREQ(w.ID, "wu-b");
  EXPECT_EQ(w.Param, B.Param);
  EXPECT_EQ(w.From, B.From);
  EXPECT_EQ(w.Current, B.Current);
  EXPECT_EQ(w.To, B.To);
  EXPECT_EQ(w.High, B.High);
  EXPECT_EQ(w.Mid, B.Mid);
  EXPECT_EQ(w.Low, B.Low);
  EXPECT_EQ(w.RecordChecksum, B.Checksum());
  EXPECT_EQ(w.Opn, B.Opn);
  EXPECT_EQ(w.CpuTime, B.CpuTime);
  EXPECT_STREQ(w.DownloadDate, "2024-3-5 9:7:1");
  EXPECT_STREQ(w.ExpireDate, "2024-03-06 09:07:01");
  EXPECT_EQ(w.Priority, 128);
  EXPECT_EQ(w.State, WU_FINISHED);
}

TEST_F(CacheFileTest, MissingOrUnreadableFileLeavesTheTable) {
  const fs::path regular = dir_ / "plain";
  WriteFile(regular, "x");
  // An absent file, a directory and a path below a regular file all fail to open as a cache.
  // Unlike an empty file, which loads with 0 and clears the table, these give 1 and leave the
  // record in place.
  const fs::path paths[] = {dir_ / "absent.txt", dir_, regular / "cache.txt", ""};
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    ResetClientStateForTests();
    Place(0, A);
    Client().CachePath.Set(Utf8ToUtf16(path.string()));
    EXPECT_EQ(LoadCache(), 1);
    EXPECT_EQ(Ids(), "wu-a");
  }
}

TEST_F(CacheFileTest, StopsAtTwoThousandRecords) {
  struct Case {
    int records;
    int result;
    // The result is 2 as soon as the table is full: exactly 2000 records already give it, although
    // none was left over.
    int count;
  } cases[] = {{1999, 0, 1999}, {2000, 2, 2000}, {2001, 2, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    std::string text;
    for (int i = 0; i < c.records; ++i) text += Unit("wu-" + std::to_string(i)).Line();
    WriteFile(cacheFile_, text);
    EXPECT_EQ(LoadCache(), c.result);
    EXPECT_EQ(Count(), c.count);
    // With 2001 records the last one kept is wu-1999, so it is the surplus at the end that is not
    // taken.
    EXPECT_EQ(IdAt(c.count - 1), "wu-" + std::to_string(c.count - 1));
  }
}

TEST_F(CacheFileTest, SavesTheWritersLineForEachLiveRecord) {
  Record oddState = Unit("wu-7", 7);
  WriteFile(cacheFile_, A.Line() + oddState.Line() + B.Line() + C.Line());
  ASSERT_EQ(LoadCache(), 0);
  // Slot 3 is the fourth record written above.
  Tamper(3);  // wu-c no longer verifies
  ASSERT_EQ(SaveCache(), 0);
  // Two records are missing for different reasons: wu-7 passes its check but has a state that is
  // neither unfinished nor finished, and wu-c fails its check.
  EXPECT_EQ(ReadFile(cacheFile_), A.Line() + B.Line());
  EXPECT_EQ(Ids(), "wu-a wu-7 wu-b wu-c");  // left out of the file, kept in the table
  // Spelled out once, because the other comparisons use Line() and would not notice if helper and
  // writer changed in the same way.
  EXPECT_EQ(A.Line(), "wu-a\t2\t1000\t1000\t2000\t0\t0\t0\t" + std::to_string(A.Checksum()) +
                          "\t0\t0\t2024-3-5 9:7:1\t2024-03-06 09:07:01\t128\t1\n");
}

TEST_F(CacheFileTest, SaveOfAnEmptyTableLeavesAnEmptyFile) {
  WriteFile(cacheFile_, A.Line());
  ASSERT_EQ(SaveCache(), 0);
  EXPECT_EQ(ReadFile(cacheFile_), "");
  EXPECT_EQ(LoadCache(), 0);
  EXPECT_EQ(Count(), 0);
}

TEST_F(CacheFileTest, SaveAndLoadGiveBackTheSameTable) {
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(AddWU(("wu-" + std::to_string(i)).c_str(), i, i * 10, i * 10, i * 20, 0, 0, 0, 0, 0,
                    "2024-03-06 09:07:01"),
              0);
  }
  // Gives one record a finished state, a negative High and a Current in the middle of its range,
  // so the comparison covers more than freshly added units.
  ASSERT_EQ(SaveWU("wu-3", 3, 30, 45, 60, -9, 8, 7, 6, 5, WU_FINISHED), 0);
  WorkUnit before[50];
  // Copied before the reset, which empties the table that is to be compared.
  for (int i = 0; i < 50; ++i) before[i] = SlotAt(i);
  ASSERT_EQ(SaveCache(), 0);
  ResetClientStateForTests();
  Client().CachePath.Set(Utf8ToUtf16(cacheFile_.string()));
  ASSERT_EQ(LoadCache(), 0);
  ASSERT_EQ(Count(), 50);
  for (int i = 0; i < 50; ++i) {
    const WorkUnit after = SlotAt(i);
    EXPECT_STREQ(after.ID, before[i].ID);
    EXPECT_STREQ(after.DownloadDate, before[i].DownloadDate);
    EXPECT_EQ(after.Current, before[i].Current);
    EXPECT_EQ(after.High, before[i].High);
    EXPECT_EQ(after.State, before[i].State);
    EXPECT_EQ(after.RecordChecksum, before[i].RecordChecksum);
  }
}

TEST_F(CacheFileTest, FailedSaveReturnsOneAndKeepsTheOldFile) {
  const fs::path regular = dir_ / "plain";
  WriteFile(regular, "x");
  // The parent of this path is a regular file, so nothing can be created there.
  Client().CachePath.Set(Utf8ToUtf16((regular / "cache.txt").string()));
  Place(0, A);
  EXPECT_EQ(SaveCache(), 1);

  // A full disk in the middle of a save.
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  // Mounting needs privileges; without them the rest of the test is skipped, while the checks
  // above have already run.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs mount here";
  }
  const fs::path file = small / "cache.txt";
  Client().CachePath.Set(Utf8ToUtf16(file.string()));
  ASSERT_EQ(SaveCache(), 0);
  const std::string old = ReadFile(file);
  ASSERT_EQ(old, A.Line());
  // A line has more than 70 bytes, so a full table is well beyond the 64 KB of this file system,
  // while the single record saved before fits.
  for (int i = 1; i < kCacheSlots; ++i) Place(i, Unit("wu-" + std::to_string(i)));
  EXPECT_EQ(SaveCache(), 1);
  // The old text can survive only if the new one is not written over it in place.
  EXPECT_EQ(ReadFile(file), old);
  // One entry in the directory means that the failed save left no partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
  ::umount(small.c_str());
}

// A record edited outside the client by one digit fails its check: the load counts it,
// the file that held it is kept beside cache.txt through every save of that run, and
// goes only once a save follows a load that lost nothing.
TEST_F(CacheFileTest, DroppedRecordsAreCountedAndTheirFileIsKept) {
  const struct {
    const char* name;
    int word;
    std::string digit;
  } edits[] = {
      {"Current", 3, "1501"},
      {"Opn", 9, "78"},
      {"CpuTime", 10, "123456780"},
      {"State", 16, "1"},
  };
  const fs::path kept = cacheFile_.string() + ".dropped";
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    ResetClientStateForTests();
    Client().CachePath.Set(Utf8ToUtf16(cacheFile_.string()));
    // The last round normally ends with this file gone, but one that failed halfway could leave it
    // for the checks of this round.
    fs::remove(kept);
    const std::string original = A.Line() + LineWithWord(B, e.word, e.digit) + C.Line();
    WriteFile(cacheFile_, original);
    ASSERT_EQ(LoadCache(), 0);
    EXPECT_EQ(Ids(), "wu-a wu-c");
    // Taking the count also sets it back to 0, as the second call shows.
    EXPECT_EQ(TakeRecordsDroppedAtLoad(), 1);
    EXPECT_EQ(TakeRecordsDroppedAtLoad(), 0) << "reported once";
    EXPECT_EQ(KeptCachePath(), kept.string());
    // Already there after the load, before any save has had the chance to replace cache.txt.
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(ReadFile(kept), original);
    // Saves of the cache that lost the record keep the file.
    ASSERT_EQ(SaveCache(), 0);
    // The second save matters: the first has replaced cache.txt with the shorter table, and even
    // then the kept file must stay.
    ASSERT_EQ(SaveCache(), 0);
    EXPECT_EQ(ReadFile(cacheFile_), A.Line() + C.Line());
    EXPECT_EQ(ReadFile(kept), original);
    // The next start loses nothing: its first save lets the kept file go.
    ASSERT_EQ(LoadCache(), 0);
    EXPECT_EQ(TakeRecordsDroppedAtLoad(), 0);
    // A clean load alone does not remove the kept file; it goes with the save that follows.
    EXPECT_TRUE(fs::exists(kept));
    ASSERT_EQ(SaveCache(), 0);
    EXPECT_FALSE(fs::exists(kept));
  }
}
