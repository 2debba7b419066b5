#include <gtest/gtest.h>

#include <climits>

#include "platform/TextCodec.h"
#include "slave/ProgressFormat.h"

namespace velmorant {
namespace {

TEST(ProgressFormat, CpuTimeAsClockTime) {
  struct Case {
    std::int64_t cpuTime;
    const char* shown;
  } cases[] = {
      {0, "0:00"},
      {9'000'000, "0:01"},  // 0.9 s rounds up
      {590'000'000, "0:59"},
      {596'000'000, "1:00"},  // 59.6 s would print as 0:60
      {600'000'000, "1:00"},
      {36'000'000'000, "1:00:00"},  // 3600 s
      {35'996'000'000, "1:00:00"},  // 3599.6 s carries into the hour
      {37'230'000'000, "1:02:03"},
      {3'600'000'000'000, "100:00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf16ToUtf8(FormatCpuTime(c.cpuTime)), c.shown) << c.cpuTime;
}

TEST(ProgressFormat, PercentAndBar) {
  struct Case {
    std::int64_t from, current, to;
    const char* percent;
    int bar;
  } cases[] = {
      {100, 100, 200, "0.00%", 0},
      {100, 150, 200, "50.00%", 5000},
      {100, 99, 200, "100.00%", 10000},  // Current below From
      {0, 1, 3, "33.33%", 3333},
      {0, 2, 3, "66.67%", 6666},  // the bar truncates
      {100, 200, 200, "100.00%", 10000},
      {5, 5, 5, "100.00%", 10000},                // empty range
      {0, 300, 200, "150.00%", 10000},            // beyond To: the bar stays full
      {LLONG_MIN, 0, LLONG_MAX, "50.00%", 5000},  // differences that overflow int64 math
  };
  for (const Case& c : cases) {
    const double f = FractionDone(c.from, c.current, c.to);
    EXPECT_EQ(Utf16ToUtf8(FormatPercent(f)), c.percent) << c.from << " " << c.current;
    EXPECT_EQ(ProgressPosition(f), c.bar) << c.from << " " << c.current;
  }
}

TEST(ProgressFormat, AffinityText) {
  struct Case {
    std::uint32_t mask;
    const char* text;
  } cases[] = {
      {0b101, "CPU0 CPU2"},
      {0b0010, "CPU1"},
      {0, ""},
      {0xFF, "CPU0 CPU1 CPU2 CPU3 CPU4 CPU5 CPU6 CPU7"},
      {0x300, ""},  // only processors 0 to 7 are named
      {0x180, "CPU7"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(FormatAffinityText(c.mask)), c.text);
}

}  // namespace
}  // namespace velmorant
