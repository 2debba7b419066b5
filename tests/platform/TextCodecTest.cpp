/*
 * Converts text between UTF-8 and UTF-16 in both directions, and checks that valid text survives
 * the round trip and broken input turns into U+FFFD.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

using namespace velmorant;

TEST(TextCodec, RoundTripsAsciiChineseAndAstralText) {
  for (std::string s : {std::string(""), std::string("Velmorant"), std::string("中文简体"),
                        std::string("Größe"), std::string("\xF0\x9F\x98\x80")}) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  }
  // A four-byte UTF-8 sequence lies above U+FFFF, so it needs a surrogate pair.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(TextCodec, MalformedBytesBecomeReplacementCharacters) {
  struct Case { std::string in; std::u16string out; } cases[] = {
      {"a\xFF" "b", u"a\uFFFD" "b"},
      {"\xC3", u"\uFFFD"},               // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},      // overlong slash
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
