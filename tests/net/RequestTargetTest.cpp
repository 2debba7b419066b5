/*
 * Pins the text of the request targets, which takes shape in two stages. The builders escape
 * delimiters inside the query values and join the parts; ToWireTarget encodes what a request line
 * cannot hold. The expected checksums come from the raw texts, so the checksum must be taken
 * before a value is escaped.
 */
#include <gtest/gtest.h>

#include "net/RequestChecksum.h"
#include "net/RequestTarget.h"
#include "net/ServerProtocol.h"

namespace velmorant {
namespace {

// The six are + / ? % & and #; blanks, = and bytes above 0x7F pass unchanged. An existing %25
// turns into %2525, so decoding once gives back the text that went in.
TEST(EscapeQueryValue, ReplacesOnlyTheSixDelimiters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a+b/c?d", "a%2Bb%2Fc%3Fd"},
      {"50% & more#", "50%25 %26 more%23"},
      {"x=y z", "x=y z"},
      {"", ""},
      {"\xC3\xA9t\xC3\xA9\x80\xFF", "\xC3\xA9t\xC3\xA9\x80\xFF"},
      {"##", "%23%23"},
      {"%25", "%2525"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeQueryValue(c.in), c.out) << c.in;
}

// % stays as it is here, because the values were escaped before: %2B must not become %252B. A bare
// # is encoded, since it would otherwise start a fragment.
TEST(ToWireTarget, EncodesWhatTheRequestLineCannotCarry) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/p?q?a=1&b=%2B", "/p?q?a=1&b=%2B"},
      {"/p?a=x y", "/p?a=x%20y"},
      {"/p?a=\xC3\xA9", "/p?a=%C3%A9"},
      {"/p?a=\x01\x7F", "/p?a=%01%7F"},
      {"/p#frag", "/p%23frag"},
      {"/p?a=\"<>\\^`{|}", "/p?a=%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToWireTarget(c.in), c.out) << c.in;
}

constexpr std::string_view kDownloadHead = "/isapi/interfacev4.dll?downloadwu";
constexpr std::string_view kUploadHead = "/isapi/interfacev4.dll?uploadwu";
constexpr std::string_view kAddUserHead = "/isapi/interfacev4.dll?adduser";

TEST(RequestTarget, AddUserFormatWithEscapedTexts) {
  const std::string t = BuildAddUserTarget(kAddUserHead, "a&b", "", "m+e@x.org", "DE");
  EXPECT_EQ(t,
            "/isapi/interfacev4.dll?adduser?clientversion=395008&username=a%26b"
            "&userpassword=&email=m%2Be@x.org&country=DE&checksum=" +
                std::to_string(AddUserChecksum(CLIENT_VERSION, "a&b", "", "m+e@x.org", "DE")));
}

// The blank in the device text is still raw at this stage. freq follows the checksum and is not
// one of its inputs.
TEST(RequestTarget, DownloadFormatEndsWithFreq) {
  const std::string t = BuildDownloadTarget(kDownloadHead, "ann", "", -42, "Cpu #1", 2400);
  EXPECT_EQ(t,
            "/isapi/interfacev4.dll?downloadwu?clientversion=395008&username=ann"
            "&userpassword=&deviceid=-42&cpustr=Cpu %231&checksum=" +
                std::to_string(DownloadChecksum(CLIENT_VERSION, "ann", "", "Cpu #1", -42)) +
                "&freq=2400");
}

// Escaping & keeps x=1 inside the id instead of making it a parameter of its own, while the
// checksum takes the id unescaped.
TEST(RequestTarget, UploadFormatEscapesTheId) {
  const std::string t =
      BuildUploadTarget(kUploadHead, "ann", "pw", 7, "c", "wu-17&x=1", 1, -2, 3, 4, 5, 2400);
  EXPECT_EQ(t,
            "/isapi/interfacev4.dll?uploadwu?clientversion=395008&username=ann"
            "&userpassword=pw&deviceid=7&cpustr=c&wuid=wu-17%26x=1&wuresultpart0=1"
            "&wuresultpart1=-2&wuresultpart2=3&wuopn=4&wucputime=5&wutransferchecksum=" +
                std::to_string(TransferChecksum(CLIENT_VERSION, "ann", "pw", "c", "wu-17&x=1", 7, 1,
                                                -2, 3, 4, 5)) +
                "&freq=2400");
}

// 0x100000960 is 2^32 + 2400, so dropping the upper half leaves 2400; 0x80000000 has only the sign
// bit set and becomes -2147483648.
TEST(RequestTarget, FreqIsItsLow32BitsSigned) {
  struct Case {
    std::int64_t freq;
    std::string tail;
  } cases[] = {
      {2400, "&freq=2400"},
      {0x100000960LL, "&freq=2400"},
      {0xFFFFFFFFLL, "&freq=-1"},
      {0x80000000LL, "&freq=-2147483648"},
  };
  for (const Case& c : cases) {
    const std::string t = BuildDownloadTarget(kDownloadHead, "a", "b", 1, "c", c.freq);
    EXPECT_TRUE(t.ends_with(c.tail)) << t;
    const std::string u =
        BuildUploadTarget(kUploadHead, "a", "b", 1, "c", "id", 0, 0, 0, 0, 0, c.freq);
    EXPECT_TRUE(u.ends_with(c.tail)) << u;
  }
}

}  // namespace
}  // namespace velmorant
