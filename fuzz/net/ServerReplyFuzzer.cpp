// Feeds arbitrary bytes, as a server's reply body, to the three reply parsers and
// checks what the download and upload threads rely on: a failed reply writes no
// output, a work unit's ID always fits its buffer as one word without control bytes,
// fields are written in order only, and the same reply always gives the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/ServerProtocol.h"
#include "net/ServerReply.h"

using namespace velmorant;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A reply whose first word is not the magic word is refused as such; a refusal of
// that kind needs either a wrong first word or (for a download) a bad ID.
void CheckHead(std::string_view reply, std::string_view magic, int result) {
  std::size_t p = 0;
  while (p < reply.size() && IsBlank(reply[p])) ++p;
  const bool magicFirst = reply.substr(p, magic.size()) == magic &&
                          (p + magic.size() == reply.size() || IsBlank(reply[p + magic.size()]));
  if (!magicFirst) Check(result == REPLY_BAD_MAGIC);
}

// Every output starts from a filler that depends on `seed`. A field holds the same
// value after two parses with different fillers exactly when the parser wrote it.
struct DownloadOut {
  char ID[1024];
  std::int64_t Param, From, To, credit;
  std::int32_t lifetimeHours;
  explicit DownloadOut(unsigned char seed) {
    std::memset(ID, seed, sizeof(ID));  // seeds are control bytes, which no ID holds
    Param = From = To = credit = seed * 0x0101010101010101LL;
    lifetimeHours = seed * 0x01010101;
  }
  int Parse(std::string_view reply) {
    return ParseDownloadReply(reply, ID, Param, From, To, lifetimeHours, credit);
  }
};

void CheckDownload(std::string_view reply) {
  DownloadOut a(0x01), b(0x02);
  const int result = a.Parse(reply);
  Check(b.Parse(reply) == result);
  CheckHead(reply, kDownloadMagic, result);
  const int head = ParseReplyHead(reply, kDownloadMagic);
  Check(result == head || (head == 0 && result == REPLY_BAD_MAGIC));

  // A written ID ends at its NUL; the filler lies behind it.
  const bool id = a.ID[0] != 0x01;
  Check(id == (b.ID[0] != 0x02));
  if (id) Check(std::strncmp(a.ID, b.ID, sizeof(a.ID)) == 0);
  const bool param = a.Param == b.Param, from = a.From == b.From, to = a.To == b.To;
  const bool lifetime = a.lifetimeHours == b.lifetimeHours, credit = a.credit == b.credit;
  if (result != 0) {
    Check(!id && !param && !from && !to && !lifetime && !credit);
    return;
  }
  // Fields are taken in order: once one is missing, no later one is written.
  Check(id || !param);
  Check(param || !from);
  Check(from || !to);
  Check(to || !lifetime);
  Check(lifetime || !credit);
  if (!id) return;
  const void* end = std::memchr(a.ID, '\0', sizeof(a.ID));
  Check(end != nullptr);
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - a.ID);
  Check(length > 0);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(a.ID[i]);
    Check(c > 0x20 && c != 0x7F);
  }
  Check(reply.find(std::string_view(a.ID, length)) != std::string_view::npos);
}

void CheckUpload(std::string_view reply) {
  std::int64_t creditA = 1, creditB = 2;
  std::int32_t downloadsA = 1, downloadsB = 2, uploadsA = 1, uploadsB = 2;
  const int result = ParseUploadReply(reply, creditA, downloadsA, uploadsA);
  Check(ParseUploadReply(reply, creditB, downloadsB, uploadsB) == result);
  CheckHead(reply, kUploadMagic, result);
  Check(result == ParseReplyHead(reply, kUploadMagic));
  const bool credit = creditA == creditB, downloads = downloadsA == downloadsB,
             uploads = uploadsA == uploadsB;
  if (result != 0 && result != 3) {
    Check(!credit && !downloads && !uploads);
    return;
  }
  Check(credit || !downloads);
  Check(downloads || !uploads);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const int head = ParseReplyHead(raw, kAddUserMagic);
  CheckHead(raw, kAddUserMagic, head);
  Check(head == ParseReplyHead(raw, kAddUserMagic));
  CheckDownload(raw);
  CheckUpload(raw);

  // The same bytes behind a well-formed head reach the field readers of each reply.
  CheckDownload(std::string(kDownloadMagic) + "\n0\n0\n" + std::string(raw));
  CheckUpload(std::string(kUploadMagic) + "\n0\n0\n" + std::string(raw));
  CheckUpload(std::string(kUploadMagic) + "\n0\n3\n" + std::string(raw));
  return 0;
}
