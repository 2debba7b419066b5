/*
 * Feeds argument lists to ParseCoreOptions and checks the parsed fields, or that nothing comes
 * back. Cases that leave an option out also pin its default: 1000 ms for refresh, 10000 ms for
 * save, and no kept priority.
 */
#include <gtest/gtest.h>

#include "compute/CoreOptions.h"

namespace velmorant::core {
namespace {

using std::chrono::milliseconds;

TEST(CoreOptions, ReadsTheDescriptorLastAndTheIntervalsBeforeIt) {
  struct Case {
    std::vector<std::string> args;
    int fd;
    long refresh, save;
    bool keepPriority;
  } cases[] = {
      {{"7"}, 7, 1000, 10000, false},
      {{"--refresh-ms", "20", "--save-ms", "50", "3"}, 3, 20, 50, false},
      {{"--save-ms 80 12"}, 12, 1000, 80, false},             // the whole line in one argument
      {{"/opt/Velmorant Core", "9"}, 9, 1000, 10000, false},  // a path with blanks before it
      {{"  5  "}, 5, 1000, 10000, false},
      {{"--keep-priority", "4"}, 4, 1000, 10000, true},
  };
  for (const Case& c : cases) {
    const auto o = ParseCoreOptions(c.args);
    ASSERT_TRUE(o) << c.args.back();
    EXPECT_EQ(o->channelFd, c.fd);
    EXPECT_EQ(o->refreshInterval, milliseconds(c.refresh));
    EXPECT_EQ(o->saveInterval, milliseconds(c.save));
    EXPECT_EQ(o->keepPriority, c.keepPriority);
  }
}

TEST(CoreOptions, RefusesAMissingDescriptorOrAMalformedInterval) {
  // In {"--refresh-ms", "5"} the 5 belongs to the option, which leaves no descriptor; a zero
  // interval is refused as well.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"abc"},
      {"-1"},
      {"5x"},
      {"--refresh-ms", "5"},
      {"--refresh-ms", "0", "5"},
      {"--save-ms", "x", "5"},
      {"--save-ms", "99999999999", "5"},
  };
  // Prints the whole list, since the first case is empty and has no back() to show.
  for (const auto& c : cases) EXPECT_FALSE(ParseCoreOptions(c)) << ::testing::PrintToString(c);
}

}  // namespace
}  // namespace velmorant::core
