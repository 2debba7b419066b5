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
  } cases[] = {
      {{"7"}, 7, 1000, 10000},
      {{"--refresh-ms", "20", "--save-ms", "50", "3"}, 3, 20, 50},
      {{"--save-ms 80 12"}, 12, 1000, 80},             // one argument holding the whole line
      {{"/opt/Velmorant Core", "9"}, 9, 1000, 10000},  // a path with blanks before it
      {{"  5  "}, 5, 1000, 10000},
  };
  for (const Case& c : cases) {
    const auto o = ParseCoreOptions(c.args);
    ASSERT_TRUE(o) << c.args.back();
    EXPECT_EQ(o->channelFd, c.fd);
    EXPECT_EQ(o->refreshInterval, milliseconds(c.refresh));
    EXPECT_EQ(o->saveInterval, milliseconds(c.save));
  }
}

TEST(CoreOptions, RefusesAMissingDescriptorOrAMalformedInterval) {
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
  for (const auto& c : cases) EXPECT_FALSE(ParseCoreOptions(c)) << ::testing::PrintToString(c);
}

}  // namespace
}  // namespace velmorant::core
