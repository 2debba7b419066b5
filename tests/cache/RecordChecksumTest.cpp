/*
 * Checks that a sealed record stops verifying once a value covered by its checksum changes, and
 * still verifies when the other values change. One test applies a table of named edits to several
 * base records, and another makes random changes to single numbers. The last compares the function
 * with fixed results, which guards the checksums already stored in cache files.
 */
#include <functional>
#include <random>
#include <utility>

#include "CacheTestSupport.h"

using namespace velmorant;
using namespace velmorant::testing;

namespace {

// Adds with wrap-around, as a careless editor of the file might.
std::int64_t Plus(std::int64_t value, std::int64_t change) {
  // Unsigned addition wraps modulo 2^64, whereas signed overflow would be undefined: INT64_MAX
  // plus 1 becomes INT64_MIN.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) +
                                   static_cast<std::uint64_t>(change));
}

// A named change to a sealed record. It must really alter the record, since an edit without effect
// would leave it valid and fail the comparison with stillValid.
struct Edit {
  const char* name;
  std::function<void(WorkUnit&)> apply;
  bool stillValid;
};

// Param, Priority and the two dates lie outside the checksum, hence the true entries at the end.
// The CpuTime edit adds CpuTime + 1, so that a time of 0 changes as well, to 1. The swaps need an
// ID of two or more bytes whose exchanged bytes differ.
const Edit kEdits[] = {
    {"From+1", [](WorkUnit& w) { w.From += 1; }, false},
    {"Current-1", [](WorkUnit& w) { w.Current -= 1; }, false},
    {"To top bit", [](WorkUnit& w) { w.To ^= INT64_MIN; }, false},
    {"High+1", [](WorkUnit& w) { w.High += 1; }, false},
    {"Mid negated", [](WorkUnit& w) { w.Mid = ~w.Mid; }, false},
    {"Low+2^32", [](WorkUnit& w) { w.Low = Plus(w.Low, std::int64_t{1} << 32); }, false},
    {"Opn+1", [](WorkUnit& w) { w.Opn += 1; }, false},
    {"CpuTime*2", [](WorkUnit& w) { w.CpuTime = Plus(w.CpuTime, w.CpuTime + 1); }, false},
    {"State 1->2", [](WorkUnit& w) { w.State = w.State == 1 ? 2 : 1; }, false},
    {"State->0", [](WorkUnit& w) { w.State = 0; }, false},
    {"RecordChecksum+1", [](WorkUnit& w) { w.RecordChecksum = Plus(w.RecordChecksum, 1); }, false},
    {"ID first byte", [](WorkUnit& w) { w.ID[0] ^= 1; }, false},
    {"ID last byte", [](WorkUnit& w) { w.ID[std::strlen(w.ID) - 1] ^= 0x40; }, false},
    {"ID first two swapped", [](WorkUnit& w) { std::swap(w.ID[0], w.ID[1]); }, false},
    {"ID last two swapped",
     [](WorkUnit& w) {
       std::size_t n = std::strlen(w.ID);
       std::swap(w.ID[n - 2], w.ID[n - 1]);
     },
     false},
    {"ID first and last swapped",
     [](WorkUnit& w) { std::swap(w.ID[0], w.ID[std::strlen(w.ID) - 1]); }, false},
    {"ID one byte longer", [](WorkUnit& w) { std::strcat(w.ID, "0"); }, false},
    {"ID one byte shorter", [](WorkUnit& w) { w.ID[std::strlen(w.ID) - 1] = '\0'; }, false},
    {"ID unterminated", [](WorkUnit& w) { std::memset(w.ID, 'a', sizeof w.ID); }, false},
    {"Param", [](WorkUnit& w) { w.Param += 99; }, true},
    {"Priority", [](WorkUnit& w) { w.Priority = -7; }, true},
    {"DownloadDate", [](WorkUnit& w) { std::strcpy(w.DownloadDate, "1999-1-1 0:0:0"); }, true},
    {"ExpireDate", [](WorkUnit& w) { std::strcpy(w.ExpireDate, "x y"); }, true},
};

// Builds a finished record whose numbers follow scale: -3 turns most signs around and 0 makes most
// numbers zero. Low stays close to INT64_MAX without overflowing for the scales used here, -3 to
// 1000.
Record Base(const char* id, std::int64_t scale) {
  Record r = Unit(id, 2);
  r.Param = 3;
  r.From = 1000 * scale;
  r.Current = 1500 * scale;
  r.To = 2000 * scale;
  r.High = -scale;
  r.Mid = 77 * scale;
  r.Low = INT64_MAX - 1000 - scale;
  r.Opn = 4242 * scale;
  r.CpuTime = 31337 * scale;
  return r;
}

}  // namespace

TEST(RecordChecksum, EveryCoveredEditIsCaughtAndOnlyThose) {
  // IDs with distinct neighbouring bytes, including bytes above 0x7f (signed in the sum).
  const Record bases[] = {Base("wu-1001", 1), Base("ab", -3), Base("\xc3\xa9t\xc3\xa9-7", 1000),
                          Base("0123456789abcdef0123456789abcdef", 0)};
  for (const Record& base : bases) {
    // Shows that the untouched record verifies, so a later failure comes from the edit alone.
    ASSERT_TRUE(VerifyRecord(Sealed(base))) << base.ID;
    for (const Edit& edit : kEdits) {
      // Sealed afresh for each edit, so that edits do not add up.
      WorkUnit w = Sealed(base);
      edit.apply(w);
      EXPECT_EQ(VerifyRecord(w), edit.stillValid) << base.ID << ": " << edit.name;
    }
  }
}

TEST(RecordChecksum, AnySingleNumberChangeIsCaught) {
  // For a fixed ID the value is a bijection of each number, so no one-field change can
  // keep it; random changes of every field show it.
  std::mt19937_64 random(20240305);
  for (int round = 0; round < 20000; ++round) {
    Record r = Base(round % 2 ? "wu-42" : "z", static_cast<std::int64_t>(random() % 1000));
    WorkUnit w = Sealed(r);
    std::int64_t* fields[] = {&w.From, &w.Current, &w.To,  &w.High,
                              &w.Mid,  &w.Low,     &w.Opn, &w.CpuTime};
    // 0 to 7 pick a pointer from the array; 8 stands for State, which is 32 bits wide and cannot
    // be reached through it.
    const auto field = random() % 9;
    // Setting the lowest bit makes the change odd and so never zero. That matters for State too,
    // which keeps the low 32 bits: a change of exactly 2^32 would vanish there.
    const auto change = static_cast<std::int64_t>(random() | 1);
    if (field == 8) {
      w.State = static_cast<std::int32_t>(Plus(w.State, change));
    } else {
      *fields[field] = Plus(*fields[field], change);
    }
    ASSERT_FALSE(VerifyRecord(w)) << "round " << round << " field " << field;
  }
}

TEST(RecordChecksum, EmptyIdGivesZeroAndValuesStayFixedAcrossVersions) {
  // With an empty ID the result is 0 even though the numbers are not.
  EXPECT_EQ(ComputeRecordChecksum("", 1, 2, 3, 4, 5, 6, 7, 8, 1), 0);
  // Files written by earlier runs must keep loading: the function never changes.
  EXPECT_EQ(ComputeRecordChecksum("wu-1001", 1000000, 1000000, 2000000, 0, 0, 0, 0, 0, 1),
            -3603611646470093464);
  // Adds a negative number, INT64_MAX and the finished state, so a change in sign or overflow
  // handling would show as well.
  EXPECT_EQ(ComputeRecordChecksum("wu-1002", 2000000, 2500000, 3000000, 17, -4, INT64_MAX, 12345,
                                  987654321, 2),
            3725798591166395172);
}
