/*
 * Feeds literal reply texts to the parsers and checks the returned code together with the caller's
 * outputs. A reply is a row of fields between blanks, tabs or line ends: magic, status flag, code,
 * then the data. The head is judged in that order, and the first part that fails decides the
 * result. Data fields are filled in turn until one is missing or a number cannot be read; those
 * before it keep their new values and the code still counts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "net/ServerProtocol.h"
#include "net/ServerReply.h"

namespace velmorant {
namespace {

// What a download reply leaves in the caller's outputs; "old" values mean untouched.
struct DownloadOut {
  std::string ID = "old";
  std::int64_t Param = -7, From = -7, To = -7;
  std::int32_t life = -7;
  std::int64_t credit = -7;
  // The defaulted comparison takes in new members by itself; operator<< below, which words the
  // failure messages, has to be extended by hand.
  bool operator==(const DownloadOut&) const = default;
};

DownloadOut Set(std::string id, std::int64_t p, std::int64_t f, std::int64_t t, std::int32_t l,
                std::int64_t c) {
  return DownloadOut{std::move(id), p, f, t, l, c};
}

std::ostream& operator<<(std::ostream& os, const DownloadOut& o) {
  return os << o.ID << " " << o.Param << " " << o.From << " " << o.To << " " << o.life << " "
            << o.credit;
}

// The reply with code 999 has all its data fields and still changes no output, unlike those with
// code 0. 12ab gives Param 12, then From meets ab and stops the reading, so the 3 is not used. An
// ID with a control byte or too many bytes is refused with REPLY_BAD_MAGIC before any output is
// written.
TEST(ServerReply, DownloadReplies) {
  const std::string M = "VELMORANT_ISAPI_DOWNLOAD";
  const DownloadOut untouched;
  // 1023 bytes and the closing zero exactly fill the 1024-byte ID buffer; one byte more is
  // refused, not cut.
  const std::string longId(1023, 'w');
  struct Case {
    std::string name, reply;
    int result;
    DownloadOut out;
  } cases[] = {
      {"fields on one line", M + " 0 1", 1, untouched},
      {"fields on three lines", M + "\n0\n1\n", 1, untouched},
      {"crlf and tabs", M + "\r\n0\r\n0\r\nwu\t1 2\v3\f4 5\r\n", 0, Set("wu", 1, 2, 3, 4, 5)},
      {"status flag set", M + "\n1\n0\nwu\n1\n2\n3\n4\n5\n6\n", REPLY_STATUS_FLAG, untouched},
      {"status flag missing", M + "\n", REPLY_STATUS_FLAG, untouched},
      {"status flag not a number", M + "\nok\n0\n", REPLY_STATUS_FLAG, untouched},
      {"magic plus a letter", M + "X\n0\n1\n", REPLY_BAD_MAGIC, untouched},
      {"magic cut short", "VELMORANT_ISAPI_DOWNLOA\n0\n1\n", REPLY_BAD_MAGIC, untouched},
      {"magic in lower case", "velmorant_isapi_download\n0\n1\n", REPLY_BAD_MAGIC, untouched},
      {"upload magic", "VELMORANT_ISAPI_UPLOAD\n0\n1\n", REPLY_BAD_MAGIC, untouched},
      {"empty body", "", REPLY_BAD_MAGIC, untouched},
      {"blanks only", " \n\t", REPLY_BAD_MAGIC, untouched},
      {"code missing", M + "\n0\n", REPLY_NO_CODE, untouched},
      {"code not a number", M + "\n0\nzero\n", REPLY_NO_CODE, untouched},
      {"code beyond 32 bits", M + "\n0\n4294967296\n", REPLY_NO_CODE, untouched},
      {"too old", M + "\n0\n999\nwu\n1\n2\n3\n4\n5\n", 999, untouched},
      {"all ten fields", M + "\n0\n0\nwu-1\n3\n100\n200\n24\n5000\n7\n", 0,
       Set("wu-1", 3, 100, 200, 24, 5000)},
      {"field 10 missing", M + "\n0\n0\nwu-1\n3\n100\n200\n24\n5000\n", 0,
       Set("wu-1", 3, 100, 200, 24, 5000)},
      {"negative and signed values", M + "\n+0\n-0\nw\n-3\n+4\n-9223372036854775808\n-1\n-2\n", 0,
       Set("w", -3, 4, INT64_MIN, -1, -2)},
      {"only ID and Param", M + "\n0\n0\nwu-2\n9\n", 0, DownloadOut{"wu-2", 9, -7, -7, -7, -7}},
      {"no ID", M + "\n0\n0\n", 0, untouched},
      {"Param beyond 64 bits", M + "\n0\n0\nwu\n9223372036854775808\n1\n2\n3\n4\n", 0,
       DownloadOut{"wu", -7, -7, -7, -7, -7}},
      {"lifetime beyond 32 bits", M + "\n0\n0\nwu\n1\n2\n3\n2147483648\n4\n", 0,
       DownloadOut{"wu", 1, 2, 3, -7, -7}},
      {"number runs into a word", M + "\n0\n0\nwu\n12ab\n3\n", 0,
       DownloadOut{"wu", 12, -7, -7, -7, -7}},
      {"ID of 1023 bytes", M + "\n0\n0\n" + longId + "\n1\n", 0,
       DownloadOut{longId, 1, -7, -7, -7, -7}},
      {"ID of 1024 bytes", M + "\n0\n0\n" + longId + "w\n1\n", REPLY_BAD_MAGIC, untouched},
      {"ID with a control byte", M + "\n0\n0\nwu\x01x\n1\n", REPLY_BAD_MAGIC, untouched},
      {"ID with DEL", M + "\n0\n0\nwu\x7F\n1\n", REPLY_BAD_MAGIC, untouched},
      {"ID with UTF-8", M + "\n0\n0\nwu-\xC3\xA9\n1\n", 0,
       DownloadOut{"wu-\xC3\xA9", 1, -7, -7, -7, -7}},
  };
  for (const Case& c : cases) {
    char id[1024];
    // Set anew for each case and equal to the default in DownloadOut, so an ID that was not
    // written compares as untouched.
    std::strcpy(id, "old");
    DownloadOut out;
    const int r =
        ParseDownloadReply(c.reply, id, out.Param, out.From, out.To, out.life, out.credit);
    out.ID = id;
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// Codes 0 and 3 both mean that the upload was accepted, and of the codes tried here only they let
// the three figures through. Code 2 brings 700, 14 and 12 and leaves the -7 marks in place.
TEST(ServerReply, UploadReplies) {
  const std::string M = "VELMORANT_ISAPI_UPLOAD";
  struct Out {
    std::int64_t credit = -7;
    std::int32_t dl = -7, ul = -7;
    bool operator==(const Out&) const = default;
  };
  const Out untouched;
  struct Case {
    std::string name, reply;
    int result;
    Out out;
  } cases[] = {
      {"accepted", M + "\n0\n0\n500\n12\n10\n1\n1\n", 0, Out{500, 12, 10}},
      {"accepted but expired", M + "\n0\n3\n600\n13\n11\n", 3, Out{600, 13, 11}},
      {"uploaded before", M + "\n0\n2\n700\n14\n12\n1\n1\n", 2, untouched},
      {"wrong password", M + "\n0\n1\n700\n14\n12\n", 1, untouched},
      {"checksum mismatch", M + "\n0\n-1\n700\n14\n12\n", -1, untouched},
      {"only the credit", M + "\n0\n0\n800\n", 0, Out{800, -7, -7}},
      {"download magic", "VELMORANT_ISAPI_DOWNLOAD\n0\n0\n1\n2\n3\n", REPLY_BAD_MAGIC, untouched},
      {"status flag set", M + "\n2\n0\n1\n2\n3\n", REPLY_STATUS_FLAG, untouched},
      {"code missing", M + "\n0\n", REPLY_NO_CODE, untouched},
  };
  for (const Case& c : cases) {
    Out out;
    EXPECT_EQ(ParseUploadReply(c.reply, out.credit, out.dl, out.ul), c.result) << c.name;
    EXPECT_TRUE(out == c.out) << c.name;
  }
}

// ParseReplyHead covers magic, flag and code, and the caller names the magic it expects. The
// server's code is handed through unchanged, 5 and -3 alike, so the REPLY_ values must stay apart
// from the codes the server uses.
TEST(ServerReply, AddUserReplies) {
  struct Case {
    std::string reply;
    int result;
  } cases[] = {
      {"VELMORANT_ISAPI_ADDUSER\n0\n0\n", 0},
      {"VELMORANT_ISAPI_ADDUSER 0 5", 5},
      {"VELMORANT_ISAPI_ADDUSER\n0\n-3\n", -3},
      {"VELMORANT_ISAPI_ADDUSER\n1\n0\n", REPLY_STATUS_FLAG},
      {"VELMORANT_ISAPI_ADDUSER\n0\n", REPLY_NO_CODE},
      {"VELMORANT_ISAPI_DOWNLOAD\n0\n0\n", REPLY_BAD_MAGIC},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseReplyHead(c.reply, kAddUserMagic), c.result) << c.reply;
}

}  // namespace
}  // namespace velmorant
