#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "net/RequestChecksum.h"

namespace velmorant {
namespace {

constexpr std::int32_t kVersion = 395008;

// The server recomputes these from the same values: a change of the constants would
// reject every deployed client, so the values are pinned.
TEST(RequestChecksum, PinnedValues) {
  EXPECT_EQ(AddUserChecksum(kVersion, "ann", "s3cret", "ann@example.org", "DE"),
            6109086301307821028LL);
  EXPECT_EQ(DownloadChecksum(kVersion, "ann", "s3cret", "Test CPU", 1234567890123),
            4424027543274648295LL);
  EXPECT_EQ(DownloadChecksum(kVersion, "ann", "s3cret", "", 1234567890123), 204000321931940401LL);
  EXPECT_EQ(TransferChecksum(kVersion, "ann", "s3cret", "Test CPU", "wu-1", 1234567890123,
                             0x123456789ABCDEFLL, -5, 77, 1000, 999999),
            -2234841168369854678LL);
  EXPECT_EQ(AddUserChecksum(kVersion, "", "", "", ""), kVersion);
}

// Every input takes part: changing any one of them changes the value.
TEST(RequestChecksum, EveryInputCounts) {
  std::vector<std::function<std::int64_t()>> variants = {
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "id", 1, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion + 1, "ann", "pw", "cpu", "id", 1, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "anm", "pw", "cpu", "id", 1, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pv", "cpu", "id", 1, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpv", "id", 1, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "", "id", 1, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "ie", 1, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "id", 9, 2, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "id", 1, 9, 3, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "id", 1, 2, 9, 4, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "id", 1, 2, 3, 9, 5, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "id", 1, 2, 3, 4, 9, 6); },
      [] { return TransferChecksum(kVersion, "ann", "pw", "cpu", "id", 1, 2, 3, 4, 5, 9); },
      // Texts are not merely concatenated.
      [] { return TransferChecksum(kVersion, "an", "npw", "cpu", "id", 1, 2, 3, 4, 5, 6); },
      [] { return DownloadChecksum(kVersion, "ann", "pw", "cpu", 1); },
      [] { return DownloadChecksum(kVersion + 1, "ann", "pw", "cpu", 1); },
      [] { return DownloadChecksum(kVersion, "anm", "pw", "cpu", 1); },
      [] { return DownloadChecksum(kVersion, "ann", "pv", "cpu", 1); },
      [] { return DownloadChecksum(kVersion, "ann", "pw", "cpv", 1); },
      [] { return DownloadChecksum(kVersion, "ann", "pw", "", 1); },
      [] { return DownloadChecksum(kVersion, "ann", "pw", "cpu", 2); },
      [] { return DownloadChecksum(kVersion, "an", "npw", "cpu", 1); },
      [] { return AddUserChecksum(kVersion, "ann", "pw", "e@x", "DE"); },
      [] { return AddUserChecksum(kVersion + 1, "ann", "pw", "e@x", "DE"); },
      [] { return AddUserChecksum(kVersion, "anm", "pw", "e@x", "DE"); },
      [] { return AddUserChecksum(kVersion, "ann", "pv", "e@x", "DE"); },
      [] { return AddUserChecksum(kVersion, "ann", "pw", "e@y", "DE"); },
      [] { return AddUserChecksum(kVersion, "ann", "pw", "e@x", "DF"); },
      [] { return AddUserChecksum(kVersion, "ann", "pwe", "@x", "DE"); },
  };
  std::set<std::int64_t> seen;
  for (auto& f : variants) seen.insert(f());
  EXPECT_EQ(seen.size(), variants.size());
}

// Bytes count as signed 8-bit numbers, so the high bytes of UTF-8 pull the other way.
TEST(RequestChecksum, HighBytesAreSigned) {
  // One byte b adds b * w to the seed, with the same weight w for both texts: 0x81 is
  // -127, so its term is the negation of the term of 0x7F.
  const auto seed = static_cast<std::uint64_t>(kVersion);
  const auto plus = static_cast<std::uint64_t>(AddUserChecksum(kVersion, "\x7F", "", "", ""));
  const auto minus = static_cast<std::uint64_t>(AddUserChecksum(kVersion, "\x81", "", "", ""));
  EXPECT_NE(plus, seed);
  EXPECT_EQ(minus - seed, 0 - (plus - seed));
}

}  // namespace
}  // namespace velmorant
