/*
 * Parses the server's text replies into a result code and output values. ReplyFields is a cursor
 * over a borrowed text: each successful read moves it past one field, and the first failure blocks
 * the later ones. ParseReplyHead judges the first three fields with a cursor of its own; the
 * download and upload parsers then start a fresh one, skip those fields and copy what follows. The
 * reply's bytes must outlive the cursor and the words taken from it.
 */
#include "net/ServerReply.h"

#include <cstring>
#include <limits>

#include "net/ServerProtocol.h"

namespace velmorant {

namespace {

// The C locale's white space, as the server's field separators.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool HasControlByte(std::string_view word) {
  for (char c : word) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace

void ReplyFields::SkipBlanks() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
}

bool ReplyFields::Word(std::string_view& out) {
  if (failed_) return false;
  SkipBlanks();
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
  if (pos_ == start) {
    failed_ = true;
    return false;
  }
  out = text_.substr(start, pos_ - start);
  return true;
}

// A negative number may be one larger in magnitude than a positive one: for 32 bits the limits are
// 2147483648 and 2147483647. Adding 1 to min before negating keeps that step inside the signed
// range, and the 1 is put back in unsigned arithmetic. The output is written only on success.
bool ReplyFields::Number(std::int64_t min, std::int64_t max, std::int64_t& out) {
  if (failed_) return false;
  SkipBlanks();
  std::size_t p = pos_;
  bool negative = false;
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
  const std::size_t digitsStart = p;
  // Accumulated as a magnitude in unsigned 64 bits; anything beyond the width fails.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  std::uint64_t magnitude = 0;
  while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text_[p] - '0');
    // Tested before multiplying, so the accumulation cannot wrap. With the limit 2147483647 and
    // 214748364 read so far, a 7 passes because (limit - 7) / 10 is 214748364, while for an 8 it
    // is 214748363 and the number fails.
    if (magnitude > (limit - digit) / 10) {
      failed_ = true;
      return false;
    }
    magnitude = magnitude * 10 + digit;
    ++p;
  }
  if (p == digitsStart) {
    failed_ = true;
    return false;
  }
  pos_ = p;
  // Negated in unsigned arithmetic, because the magnitude of the smallest 64-bit value does not
  // fit the signed type.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool ReplyFields::Int32(std::int32_t& out) {
  std::int64_t v = 0;
  if (!Number(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
              v))
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool ReplyFields::Int64(std::int64_t& out) {
  return Number(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                out);
}

int ParseReplyHead(std::string_view reply, std::string_view magic) {
  ReplyFields f(reply);
  std::string_view word;
  if (!f.Word(word) || word != magic) return REPLY_BAD_MAGIC;
  std::int32_t flag = 0;
  if (!f.Int32(flag) || flag != 0) return REPLY_STATUS_FLAG;
  std::int32_t code = 0;
  if (!f.Int32(code)) return REPLY_NO_CODE;
  return code;
}

namespace {
// The re-read of a reply whose head ParseReplyHead has accepted: positioned at field 4.
ReplyFields FieldsAfterHead(std::string_view reply) {
  ReplyFields f(reply);
  std::string_view word;
  std::int32_t skip = 0;
  f.Word(word);
  f.Int32(skip);
  f.Int32(skip);
  return f;
}
}  // namespace

int ParseDownloadReply(std::string_view reply, char (&ID)[1024], std::int64_t& Param,
                       std::int64_t& From, std::int64_t& To, std::int32_t& lifetimeHours,
                       std::int64_t& credit) {
  const int result = ParseReplyHead(reply, kDownloadMagic);
  if (result != 0) return result;

  // Read again from the start, now with the work unit's fields.
  ReplyFields f = FieldsAfterHead(reply);
  std::string_view id;
  if (!f.Word(id)) return result;
  // Checked before the first output is touched. sizeof sees the whole array, since ID is passed by
  // reference, and one byte is held back for the terminator.
  if (id.size() > sizeof(ID) - 1 || HasControlByte(id)) return REPLY_BAD_MAGIC;
  std::memcpy(ID, id.data(), id.size());
  ID[id.size()] = '\0';
  std::int64_t v64 = 0;
  std::int32_t v32 = 0;
  // A field missing from here on still returns 0, and the outputs not reached keep the caller's
  // values: a reply that ends after From leaves To, lifetimeHours and credit alone.
  if (!f.Int64(v64)) return result;
  Param = v64;
  if (!f.Int64(v64)) return result;
  From = v64;
  if (!f.Int64(v64)) return result;
  To = v64;
  if (!f.Int32(v32)) return result;
  lifetimeHours = v32;
  if (!f.Int64(v64)) return result;
  credit = v64;
  return result;  // field 10 is not used
}

int ParseUploadReply(std::string_view reply, std::int64_t& credit, std::int32_t& downloadCount,
                     std::int32_t& uploadCount) {
  const int result = ParseReplyHead(reply, kUploadMagic);
  if (result != 0 && result != 3) return result;

  // Fields 250 12 9 after the head set credit to 250 and the counts to 12 and 9.
  ReplyFields f = FieldsAfterHead(reply);
  std::int64_t v64 = 0;
  std::int32_t v32 = 0;
  if (!f.Int64(v64)) return result;
  credit = v64;
  if (!f.Int32(v32)) return result;
  downloadCount = v32;
  if (!f.Int32(v32)) return result;
  uploadCount = v32;
  return result;  // fields 7 and 8 are not used
}

}  // namespace velmorant
