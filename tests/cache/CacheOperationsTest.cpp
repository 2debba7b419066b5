/*
 * Checks the operations on the in-memory work unit table: adding, saving progress, removing,
 * handing out finished work, assigning records to processors and counting. A test typically writes
 * sealed records straight into the slots, leaves some failing their checksum, calls one operation
 * and reads back the result code, the slots and the processor records. The table and the processor
 * records live in one shared client state, so a test that runs several cases has to reset it
 * between them. The last test compares AssignWU with a plain scan over random tables.
 */
#include <ctime>
#include <random>
#include <vector>

#include "CacheTestSupport.h"
#include "cache/CacheOperations.h"

using namespace velmorant;
using namespace velmorant::testing;

namespace {

// Two parts separated by one blank, the form AddWU accepts; the refusal cases below vary it.
constexpr const char* kExpire = "2024-03-06 09:07:01";

// Adds a work unit with no progress yet, since From and Current start equal, and passes on AddWU's
// result: 0 when stored, 2 when the ID is met first, or an ADDWU_ code.
int Add(const std::string& id, std::int64_t from = 100) {
  return AddWU(id.c_str(), 5, from, from, from + 100, 0, 0, 0, 0, 0, kExpire);
}

// Gives the client four processors, so indexes 0 to 3 are in range and the tests use 5 and 6 as
// processors beyond the count.
class CacheOperationsTest : public CacheTest {
 protected:
  void SetUp() override {
    // Has to come first: it resets the client state, which would wipe a processor count set
    // earlier.
    CacheTest::SetUp();
    Client().DeviceInfo.ProcessorCount = 4;
  }
  // Sets just the ID and the state, which is what the in-use check depends on here; the numbers of
  // the processor's record stay as they were.
  static void Busy(int processor, const std::string& id, ProcessorState state = Processing) {
    Client().ProcessorRuntime[processor].ID.Set(id);
    Client().ProcessorRuntime[processor].State = state;
  }
};

// One slot of a prepared table: a record, optionally left failing its check.
struct Slot {
  Record record;
  bool tampered = false;
};

// Fills slots from 0 in order. Place raises the count but does not lower it, so a shorter table
// needs a reset beforehand or old records would remain behind it.
void Prepare(const std::vector<Slot>& slots) {
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    Place(i, slots[i].record);
    // Must follow Place, which computes the checksum; the later change to Current is what makes
    // the record fail.
    if (slots[i].tampered) Tamper(i);
  }
}

}  // namespace

// State and priority are not arguments of AddWU, so the values 1 and 128 seen here are its own
// defaults. The ID holds a two-byte UTF-8 character that must be stored unchanged.
TEST_F(CacheOperationsTest, AddWUFillsANewRecord) {
  // Brackets the call between two clock readings, because the download date comes from the clock
  // and cannot be compared with a fixed text.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(AddWU("wu-\xc3\xa9", 7, 10, 10, 20, 0, 0, 0, 0, 0, kExpire), 0);
  const std::time_t after = std::time(nullptr);
  const WorkUnit w = SlotAt(0);
  EXPECT_EQ(Count(), 1);
  EXPECT_STREQ(w.ID, "wu-\xc3\xa9");
  EXPECT_EQ(w.Param, 7);
  EXPECT_EQ(w.From, 10);
  EXPECT_EQ(w.Current, 10);
  EXPECT_EQ(w.To, 20);
  EXPECT_EQ(w.Priority, 128);
  EXPECT_EQ(w.State, WU_UNFINISHED);
  EXPECT_STREQ(w.ExpireDate, kExpire);
  EXPECT_TRUE(VerifyRecord(w));
  // Local time, "%d-%d-%d %d:%d:%d" without zero padding.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ASSERT_EQ(std::sscanf(w.DownloadDate, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                        &second),
            6)
      << w.DownloadDate;
  // Printing the parsed numbers again exposes zero padding: "2024-03-05" would parse to the same
  // numbers but come back as "2024-3-5".
  char again[64];
  std::snprintf(again, sizeof again, "%d-%d-%d %d:%d:%d", year, month, day, hour, minute, second);
  EXPECT_STREQ(w.DownloadDate, again);
  // Rules out a year left as an offset from 1900, such as 124.
  EXPECT_GE(year, 1000);
  std::tm stamp{};
  // std::tm counts years from 1900 and months from 0, so 2024-3 becomes 124 and 2.
  stamp.tm_year = year - 1900;
  stamp.tm_mon = month - 1;
  stamp.tm_mday = day;
  stamp.tm_hour = hour;
  stamp.tm_min = minute;
  stamp.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies; 0 could shift the
  // result by an hour in summer.
  stamp.tm_isdst = -1;
  const std::time_t parsed = std::mktime(&stamp);
  // Allows one second on either side, as the stored date has whole seconds.
  EXPECT_GE(parsed, before - 1);
  EXPECT_LE(parsed, after + 1);
}

// AddWU goes through the slots from the front and stops at the first one that has the same ID
// (result 2) or no longer counts, which it reuses. The ID is compared before validity, so a
// failing "b" still gives 2. In the last row the scan stops at slot 1, takes it for "c" and does
// not reach the "c" in slot 2, giving "a c c". Finished records keep their slot, while states 0
// and 7 give it up.
TEST_F(CacheOperationsTest, AddWUChoosesItsSlot) {
  struct Case {
    const char* name;
    std::vector<Slot> table;
    const char* id;
    int result;
    const char* ids;
  } cases[] = {
      {"appends", {{Unit("a")}, {Unit("b", 2)}}, "c", 0, "a b c"},
      {"same ID again", {{Unit("a")}, {Unit("b")}}, "b", 2, "a b"},
      {"same ID on a failing record", {{Unit("a")}, {Unit("b"), true}}, "b", 2, "a b"},
      {"third record fails its check",
       {{Unit("a")}, {Unit("b")}, {Unit("c"), true}, {Unit("d")}},
       "e",
       0,
       "a b e d"},
      {"record of another state", {{Unit("a")}, {Unit("b", 7)}, {Unit("c")}}, "e", 0, "a e c"},
      {"empty record", {{Unit("a", 0)}, {Unit("b")}}, "e", 0, "e b"},
      {"duplicate beyond the reused slot is not seen",
       {{Unit("a")}, {Unit("b"), true}, {Unit("c")}},
       "c",
       0,
       "a c c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the "d" of the four-record case would still stand in slot 3 during the
    // three-record case after it.
    ResetClientStateForTests();
    Prepare(c.table);
    EXPECT_EQ(Add(c.id), c.result);
    EXPECT_EQ(Ids(), c.ids);
  }
}

// The loop stops one slot short so that AddWU itself fills the last one. In a full table a known
// ID still gives 2, because the scan meets it before running out of slots.
TEST_F(CacheOperationsTest, AddWUIntoAFullTableChangesNothing) {
  for (int i = 0; i + 1 < kCacheSlots; ++i) Place(i, Unit("wu-" + std::to_string(i)));
  ASSERT_EQ(Add("wu-1999"), 0);
  // Comparing the whole structure covers the count as well as the records.
  std::vector<char> before(sizeof(WorkUnitCache));
  std::memcpy(before.data(), &Client().WorkUnitCache, before.size());
  EXPECT_EQ(Add("one-more"), ADDWU_NO_ROOM);
  EXPECT_EQ(Add("wu-1999"), 2);
  EXPECT_EQ(std::memcmp(before.data(), &Client().WorkUnitCache, before.size()), 0);
  // Once one record no longer counts, its slot takes the next work unit.
  ASSERT_EQ(SaveWU("wu-0", 0, 0, 0, 0, 0, 0, 0, 0, 0, 3), 0);
  EXPECT_EQ(Add("one-more"), 0);
  // Removing wu-0 moves the later records down by one, so the free slot is the last and not slot
  // 0.
  EXPECT_EQ(IdAt(kCacheSlots - 1), "one-more");
}

// An ID must have 1 to 1023 bytes and no blank, tab or carriage return; an expiry date must be two
// non-empty parts with exactly one blank between them. In the cache file tabs separate the fields
// of a line, so a tab inside an ID would split it in two.
TEST_F(CacheOperationsTest, AddWURefusesWhatTheFileCouldNotHold) {
  const std::string longest(1023, 'x');
  const std::string tooLong(1024, 'x');
  // 255 + 1 + 255 = 511 bytes is the longest date accepted; the extra "t" makes 512, which is
  // refused.
  const std::string longDate = std::string(255, 'd') + " " + std::string(255, 't');
  const std::string tooLongDate = longDate + "t";
  struct Case {
    std::string id, expire;
    int result;
  } cases[] = {
      {longest, kExpire, 0},
      {"wu-1", longDate, 0},
      {"", kExpire, ADDWU_UNSTORABLE},
      {tooLong, kExpire, ADDWU_UNSTORABLE},
      {"wu 1", kExpire, ADDWU_UNSTORABLE},
      {"wu\t1", kExpire, ADDWU_UNSTORABLE},
      {"wu-1\r", kExpire, ADDWU_UNSTORABLE},
      {"wu-1", "2024-03-06", ADDWU_UNSTORABLE},
      {"wu-1", "2024-03-06 09:07:01 x", ADDWU_UNSTORABLE},
      {"wu-1", "2024-03-06  09:07:01", ADDWU_UNSTORABLE},
      {"wu-1", " 09:07:01", ADDWU_UNSTORABLE},
      {"wu-1", "2024-03-06\t09:07:01", ADDWU_UNSTORABLE},
      {"wu-1", "", ADDWU_UNSTORABLE},
      {"wu-1", tooLongDate, ADDWU_UNSTORABLE},
  };
  for (const Case& c : cases) {
    // Shortened so that the IDs of over a thousand bytes do not flood the failure message.
    SCOPED_TRACE(c.id.substr(0, 8) + " / " + c.expire.substr(0, 24));
    ResetClientStateForTests();
    EXPECT_EQ(AddWU(c.id.c_str(), 1, 2, 2, 3, 0, 0, 0, 0, 0, c.expire.c_str()), c.result);
    // A refused work unit must not leave a record behind, so the count stays 0.
    EXPECT_EQ(Count(), c.result == 0 ? 1 : 0);
  }
}

// A state other than unfinished or finished makes SaveWU remove the record and close the gap; 0
// and -1 work like 3, 5 and 6. Result 1 means that no valid record has the ID, which holds for the
// unknown "zz" and for the failing "x".
TEST_F(CacheOperationsTest, SaveWURemovesKeepingTheOrder) {
  struct Case {
    const char* id;
    std::int32_t state;
    int result;
    const char* ids;
  } cases[] = {
      {"a", 3, 0, "b c"},  {"b", 5, 0, "a c"},    {"c", 6, 0, "a b"},   {"a", 0, 0, "b c"},
      {"b", -1, 0, "a c"}, {"zz", 3, 1, "a b c"}, {"x", 3, 1, "a b c"},  // present, but failing its
                                                                         // check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.state));
    ResetClientStateForTests();
    Prepare({{Unit("a")}, {Unit("b", 2)}, {Unit("c")}});
    Place(3, Unit("x"));
    Tamper(3);
    EXPECT_EQ(SaveWU(c.id, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.state), c.result);
    std::string ids = Ids();
    // Cuts off the failing record at the end: after removing "a" the IDs read "b c x", which
    // leaves "b c".
    EXPECT_EQ(ids.substr(0, ids.rfind(" x")), c.ids);
    const int count = Count();
    // The slot just past the count must be empty. After a removal that is slot 3, where "x" stood
    // before moving down, so a stale copy would show here.
    EXPECT_EQ(SlotAt(count).State, WU_EMPTY);
  }
}

// Progress and state are overwritten, while priority and both dates survive. Priority 200 and the
// 2020 date differ from the defaults, so a record rebuilt from defaults would be noticed.
TEST_F(CacheOperationsTest, SaveWUStoresProgressAndKeepsTheRest) {
  Record r = Unit("a");
  r.Priority = 200;
  r.DownloadDate = "2020-1-2 3:4:5";
  Place(0, r);
  ASSERT_EQ(SaveWU("a", 9, 1, 50, 99, 11, 12, 13, 14, 15, WU_UNFINISHED), 0);
  WorkUnit w = SlotAt(0);
  // Passes only if SaveWU computed the checksum again after changing the numbers.
  EXPECT_TRUE(VerifyRecord(w));
  EXPECT_EQ(w.Param, 9);
  EXPECT_EQ(w.From, 1);
  EXPECT_EQ(w.Current, 50);
  EXPECT_EQ(w.To, 99);
  EXPECT_EQ(w.High, 11);
  EXPECT_EQ(w.Mid, 12);
  EXPECT_EQ(w.Low, 13);
  EXPECT_EQ(w.Opn, 14);
  EXPECT_EQ(w.CpuTime, 15);
  EXPECT_EQ(w.Priority, 200);
  EXPECT_STREQ(w.DownloadDate, "2020-1-2 3:4:5");
  EXPECT_STREQ(w.ExpireDate, r.ExpireDate.c_str());
  // Finished and back: SaveWU does not look at the old state.
  ASSERT_EQ(SaveWU("a", 9, 1, 99, 99, 1, 2, 3, 4, 5, WU_FINISHED), 0);
  EXPECT_EQ(SlotAt(0).State, WU_FINISHED);
  ASSERT_EQ(SaveWU("a", 9, 1, 60, 99, 1, 2, 3, 4, 5, WU_UNFINISHED), 0);
  EXPECT_EQ(SlotAt(0).State, WU_UNFINISHED);
  EXPECT_TRUE(VerifyRecord(SlotAt(0)));
}

// SaveWU needs a record that has the ID and also verifies, so it goes past slot 0 and updates slot
// 1. This differs from AddWU, for which a failing record with the same ID is already a match.
TEST_F(CacheOperationsTest, SaveWUPassesOverAFailingTwin) {
  Record twin = Unit("a");
  twin.Current = 1;
  Prepare({{twin, true}, {Unit("a")}});
  const WorkUnit failing = SlotAt(0);
  ASSERT_EQ(SaveWU("a", 0, 1000, 1700, 2000, 0, 0, 0, 0, 0, WU_UNFINISHED), 0);
  EXPECT_EQ(SlotAt(1).Current, 1700);
  // The failing record must stay byte for byte as it was, neither updated nor given a fitting
  // checksum.
  EXPECT_EQ(std::memcmp(&failing, &Client().WorkUnitCache.slots[0], sizeof failing), 0);
}

// Reading a finished record does not use it up: both rounds get "f1", and "f2" is offered once
// SaveWU has removed "f1". The unfinished "u" and the failing "bad" ahead of them are passed over.
TEST_F(CacheOperationsTest, GetFinishedWUfromlocalOffersTheEarliestUntilRemoved) {
  Record f1 = Unit("f1", 2);
  f1.High = 1;
  f1.Mid = 2;
  f1.Low = 3;
  f1.Opn = 4;
  f1.CpuTime = 5;
  Prepare({{Unit("u")}, {Unit("bad", 2), true}, {f1}, {Unit("f2", 2)}});
  FinishedWorkUnit out{};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(GetFinishedWUfromlocal(out), 0);
    EXPECT_STREQ(out.ID, "f1");
    EXPECT_EQ(out.Param, f1.Param);
    EXPECT_EQ(out.From, f1.From);
    EXPECT_EQ(out.Current, f1.Current);
    EXPECT_EQ(out.To, f1.To);
    EXPECT_EQ(out.High, 1);
    EXPECT_EQ(out.Mid, 2);
    EXPECT_EQ(out.Low, 3);
    EXPECT_EQ(out.Opn, 4);
    EXPECT_EQ(out.CpuTime, 5);
  }
  ASSERT_EQ(SaveWU("f1", 0, 0, 0, 0, 0, 0, 0, 0, 0, 3), 0);
  ASSERT_EQ(GetFinishedWUfromlocal(out), 0);
  EXPECT_STREQ(out.ID, "f2");
  ASSERT_EQ(SaveWU("f2", 0, 0, 0, 0, 0, 0, 0, 0, 0, 6), 0);
  // A marker value: it must survive the next call, which finds nothing, returns 1 and leaves the
  // output alone.
  out.Param = -77;
  EXPECT_EQ(GetFinishedWUfromlocal(out), 1);
  EXPECT_STREQ(out.ID, "f2");
  EXPECT_EQ(out.Param, -77);
}

// AssignWU takes the valid unfinished record of highest priority that no other processor is
// computing, and the earlier one on a tie. Priority 0 qualifies, a negative one does not. With "b"
// at 200 busy, the choice falls to "c" and "d" at 50, and "c" wins by position.
TEST_F(CacheOperationsTest, AssignWUPicksTheBestFreeRecord) {
  // Hides the fixture's Busy function within this test, which is why the loop below calls that one
  // by its qualified name.
  struct Busy {
    int processor;
    const char* id;
    ProcessorState state;
  };
  struct Case {
    const char* name;
    std::vector<Slot> table;
    std::vector<Busy> busy;
    int result;
    const char* taken;
  } cases[] = {
      {"two of 128: the earlier", {{Unit("a")}, {Unit("b")}}, {}, 0, "a"},
      {"earlier one computed elsewhere",
       {{Unit("a")}, {Unit("b")}},
       {{2, "a", Processing}},
       0,
       "b"},
      {"only one, computed elsewhere",
       {{Unit("a")}, {Unit("f", 2)}},
       {{1, "a", Processing}},
       1,
       ""},
      {"higher priority wherever it stands",
       {{Unit("a")}, {Unit("b", 1, 200)}, {Unit("c")}},
       {},
       0,
       "b"},
      {"ties of 200: the earlier",
       {{Unit("a")}, {Unit("b", 1, 200)}, {Unit("c", 1, 200)}},
       {},
       0,
       "b"},
      {"negative priority never", {{Unit("a", 1, -1)}, {Unit("b", 1, -5)}}, {}, 1, ""},
      {"priority 0 is taken", {{Unit("a", 1, 0)}}, {}, 0, "a"},
      {"finished and other states skipped",
       {{Unit("a", 2)}, {Unit("b", 7)}, {Unit("c")}},
       {},
       0,
       "c"},
      {"failing record skipped", {{Unit("a", 1, 300), true}, {Unit("b")}}, {}, 0, "b"},
      {"the asker's own work unit", {{Unit("a")}}, {{0, "a", Processing}}, 0, "a"},
      {"another processor's stale ID", {{Unit("a")}}, {{1, "a", Ready}}, 0, "a"},
      {"processor beyond the count", {{Unit("a")}}, {{5, "a", Processing}}, 0, "a"},
      {"busy high one, free low one",
       {{Unit("a", 1, 10)}, {Unit("b", 1, 200)}},
       {{3, "b", Processing}},
       0,
       "a"},
      {"best of the rest when the top one is busy",
       {{Unit("a", 1, 10)}, {Unit("b", 1, 200)}, {Unit("c", 1, 50)}, {Unit("d", 1, 50)}},
       {{2, "b", Processing}},
       0,
       "c"},
      {"top ones all busy or failing, nothing left",
       {{Unit("a", 1, 9), true}, {Unit("b", 1, 9)}, {Unit("c", 1, -2)}},
       {{1, "b", Processing}},
       1,
       ""},
      {"empty table", {}, {}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetClientStateForTests();
    // The reset also undoes the count given in SetUp, so it has to be set for each case.
    Client().DeviceInfo.ProcessorCount = 4;
    Prepare(c.table);
    for (const Busy& b : c.busy) CacheOperationsTest::Busy(b.processor, b.id, b.state);
    // Puts the asking processor into a known idle state, unless the case gives it a work unit of
    // its own. The check for Ready after a failed assignment relies on this.
    if (c.busy.empty() || c.busy[0].processor != 0) CacheOperationsTest::Busy(0, "", Ready);
    EXPECT_EQ(AssignWU(0), c.result);
    ProcessorRuntime& runtime = Client().ProcessorRuntime[0];
    if (c.result == 0) {
      EXPECT_EQ(runtime.ID.Get(), c.taken);
      EXPECT_EQ(runtime.State.load(), Processing);
    } else {
      EXPECT_EQ(runtime.State.load(), Ready);
    }
  }
}

// Gives the nine numbers the distinct values 1 to 9, so that two fields exchanged while copying
// would show.
TEST_F(CacheOperationsTest, AssignWUFillsTheProcessorOrLeavesItUntouched) {
  Record r = Unit("wu-9");
  r.Param = 1;
  r.From = 2;
  r.Current = 3;
  r.To = 4;
  r.High = 5;
  r.Mid = 6;
  r.Low = 7;
  r.Opn = 8;
  r.CpuTime = 9;
  // The cache holds dates as UTF-8 and the processor record as UTF-16: these three bytes must
  // arrive as the single unit U+231A.
  r.ExpireDate = "2024-03-06 \xe2\x8c\x9a";
  Place(0, r);
  ProcessorRuntime& runtime = Client().ProcessorRuntime[1];
  ASSERT_EQ(AssignWU(1), 0);
  const WorkUnitValues v = runtime.Values();
  EXPECT_EQ(v.Param, 1);
  EXPECT_EQ(v.From, 2);
  EXPECT_EQ(v.Current, 3);
  EXPECT_EQ(v.To, 4);
  EXPECT_EQ(v.High, 5);
  EXPECT_EQ(v.Mid, 6);
  EXPECT_EQ(v.Low, 7);
  EXPECT_EQ(v.Opn, 8);
  EXPECT_EQ(v.CpuTime, 9);
  EXPECT_EQ(runtime.DownloadDate.Get(), u"2024-3-5 9:7:1");
  EXPECT_EQ(runtime.ExpireDate.Get(), u"2024-03-06 \u231a");
  EXPECT_EQ(runtime.ID.Get(), "wu-9");
  EXPECT_EQ(runtime.State.load(), Processing);

  // Nothing free for processor 2: its record stays as it was.
  ProcessorRuntime& other = Client().ProcessorRuntime[2];
  // Marker values that a failed assignment must not overwrite; the only record is already held by
  // processor 1.
  other.Current = 77;
  other.ExpireDate.Set(u"old");
  other.State = Ready;
  EXPECT_EQ(AssignWU(2), 1);
  EXPECT_EQ(other.Current.load(), 77);
  EXPECT_EQ(other.ExpireDate.Get(), u"old");
  EXPECT_EQ(other.ID.Get(), "");
  EXPECT_EQ(other.State.load(), Ready);
  // Indexes just outside both ends of the processor table give the same result 1 as having nothing
  // to assign.
  EXPECT_EQ(AssignWU(-1), 1);
  EXPECT_EQ(AssignWU(kProcessorSlots), 1);
}

// A work unit is in use if a processor other than the asker, within the processor count, is
// Processing exactly that ID. So "a" is free for processor 1, which holds it, "b" is free because
// its holder is Waiting, and "A" does not match "a".
TEST_F(CacheOperationsTest, IsWUInUseLooksAtOtherProcessingProcessors) {
  Busy(1, "a");
  Busy(2, "b", Waiting);
  Busy(6, "c");  // beyond the four processors
  struct Case {
    const char* id;
    int asker;
    bool inUse;
  } cases[] = {{"a", 0, true},  {"a", 1, false}, {"b", 0, false},
               {"c", 0, false}, {"A", 0, false}, {"a", 3, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsWUInUse(c.id, c.asker), c.inUse) << c.id << " asked by " << c.asker;
  }
}

// The three counted are "a", "c" and "f". A negative priority keeps "f" from being assigned but
// not from being counted.
TEST_F(CacheOperationsTest, CountUnfinishedWUCountsOnlyValidUnfinishedRecords) {
  Prepare({{Unit("a")},
           {Unit("b", 2)},
           {Unit("c")},
           {Unit("d"), true},
           {Unit("e", 7)},
           {Unit("f", 1, -3)}});
  Busy(1, "a");  // being computed still counts
  EXPECT_EQ(CountUnfinishedWU(), 3);
  ResetClientStateForTests();
  EXPECT_EQ(CountUnfinishedWU(), 0);
}

TEST_F(CacheOperationsTest, AssignWUTakesWhatTheOneByOneScanWouldTake) {
  // The scan as the client has always made it: keep each candidate better than the best
  // seen so far, starting from -1.
  auto scan = [](const std::vector<Slot>& table, const std::vector<bool>& busy) {
    std::int32_t best = -1;
    int chosen = -1;
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
      const Record& r = table[i].record;
      // The strict comparison keeps the earlier of two equal priorities, and starting from -1
      // shuts out negative ones.
      if (r.State == WU_UNFINISHED && !table[i].tampered && r.Priority > best && !busy[i]) {
        best = r.Priority;
        chosen = i;
      }
    }
    return chosen;
  };
  // A fixed seed, so that a failing round comes up again on the next run.
  std::mt19937 random(7);
  // 128 stands here three times to make ties frequent.
  const std::int32_t priorities[] = {-2, -1, 0, 5, 128, 128, 128, 200};
  for (int round = 0; round < 400; ++round) {
    ResetClientStateForTests();
    Client().DeviceInfo.ProcessorCount = 8;
    std::vector<Slot> table;
    std::vector<bool> busy;
    // Processor 0 is the asker, so the holders are numbered from 1 and at most seven records can
    // be held.
    int nextProcessor = 1;
    // Gives 0 to 11 records, so empty tables occur too.
    const int size = static_cast<int>(random() % 12);
    for (int i = 0; i < size; ++i) {
      Slot s{Unit("wu-" + std::to_string(i), static_cast<std::int32_t>(random() % 4),
                  priorities[random() % 8])};
      s.tampered = random() % 6 == 0;
      const bool held = nextProcessor < 8 && random() % 3 == 0;
      // The IDs within a table are distinct, so marking an ID as held matches the per-slot flag
      // that the scan reads.
      if (held) Busy(nextProcessor++, s.record.ID);
      table.push_back(s);
      busy.push_back(held);
    }
    Prepare(table);
    const int expected = scan(table, busy);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(AssignWU(0), expected < 0 ? 1 : 0);
    if (expected >= 0) {
      EXPECT_EQ(Client().ProcessorRuntime[0].ID.Get(), table[expected].record.ID);
    }
  }
}
