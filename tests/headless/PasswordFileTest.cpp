/*
 * Writes small files into a temporary directory and checks that ReadPasswordFile returns the first
 * line without its line end, and that a file which does not exist gives no password but an error
 * containing its path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/TempDir.h"
#include "headless/PasswordInput.h"

namespace velmorant {
namespace {

using velmorant::testing::TempDir;
using velmorant::testing::WriteText;

TEST(PasswordFile, FirstLineWithoutItsEnd) {
  TempDir dir("vm-pw");
  const struct {
    std::string content, password;
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      {"first\nsecond\n", "first"},
      {"\n", ""},
      {"", ""},
      {" blanks kept \n", " blanks kept "},
      {"pässwörd\n", "pässwörd"},
  };
  for (const auto& c : cases) {
    WriteText(dir / "pw", c.content);
    const PasswordRead read = ReadPasswordFile(dir / "pw");
    // An empty file still yields a password, the empty string, so only has_value() tells a failed
    // read from an empty password.
    ASSERT_TRUE(read.password.has_value()) << read.error;
    EXPECT_EQ(*read.password, c.password);
  }
}

TEST(PasswordFile, MissingFileIsNamedInTheError) {
  TempDir dir("vm-pw");
  const PasswordRead read = ReadPasswordFile(dir / "absent");
  EXPECT_FALSE(read.password.has_value());
  EXPECT_NE(read.error.find(dir / "absent"), std::string::npos);
}

}  // namespace
}  // namespace velmorant
