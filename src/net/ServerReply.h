#pragma once

#include <cstdint>
#include <string_view>

namespace velmorant {

// Magic words that open each reply, compared whole and case-sensitively.
inline constexpr std::string_view kAddUserMagic = "VELMORANT_ISAPI_ADDUSER";
inline constexpr std::string_view kDownloadMagic = "VELMORANT_ISAPI_DOWNLOAD";
inline constexpr std::string_view kUploadMagic = "VELMORANT_ISAPI_UPLOAD";

// Reads the white-space separated fields of a reply in order, the way the server
// writes them. Once a field is missing or does not parse, every later read fails too.
// A number outside the field's width does not parse.
class ReplyFields {
 public:
  explicit ReplyFields(std::string_view text) : text_(text) {}
  bool Word(std::string_view& out);
  bool Int32(std::int32_t& out);
  bool Int64(std::int64_t& out);

 private:
  bool Number(std::int64_t min, std::int64_t max, std::int64_t& out);
  void SkipBlanks();

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Fields 1 to 3: the magic word, the status flag and the code. Returns -200 for another
// first word (or none), -300 for a status flag that is not 0 (or missing), -1234 when
// the code is missing, else the code.
int ParseReplyHead(std::string_view reply, std::string_view magic);

// The download reply. With the code 0 the outputs are written as far as the reply
// supplies fields 4 to 9; an ID of more than 1023 bytes or with control bytes makes
// the reply malformed (-200) and nothing is written.
int ParseDownloadReply(std::string_view reply, char (&ID)[1024], std::int64_t& Param,
                       std::int64_t& From, std::int64_t& To, std::int32_t& lifetimeHours,
                       std::int64_t& credit);

// The upload reply. With the code 0 or 3 the outputs are written as far as the reply
// supplies fields 4 to 6.
int ParseUploadReply(std::string_view reply, std::int64_t& credit, std::int32_t& downloadCount,
                     std::int32_t& uploadCount);

}  // namespace velmorant
