/*
 * Splits white-space separated text into words and numbers and assembles cache records from them.
 * Peek calls Refill once the current block is used up, so a word or number may straddle two blocks
 * without its reader noticing. ReadCacheRecord asks for the items in their fixed order and carries
 * on past one that does not fit, which leaves the scanner behind the whole record. A Missing item
 * ends the attempt where the scanner stands, with the slot partly overwritten.
 */
#include "cache/CacheTextScanner.h"

#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <limits>

namespace velmorant {

namespace {

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

using Item = CacheTextScanner::Item;

// Keeps the worst outcome of a record's items: Missing stops the attempt at once.
void Note(Item& record, Item item) {
  if (item == Item::Unfit) record = Item::Unfit;
}

}  // namespace

CacheTextScanner::CacheTextScanner(const char* data, std::size_t size)
    : pos_(data), end_(data + size) {}

// Starting with pos_ equal to end_ makes the first Peek fetch a block. The caller keeps ownership
// of the descriptor and the buffer, and both must outlast the scanning.
CacheTextScanner::CacheTextScanner(int fd, char* buffer, std::size_t capacity)
    : pos_(buffer), end_(buffer), fd_(fd), buffer_(buffer), capacity_(capacity) {}

bool CacheTextScanner::Refill() {
  if (fd_ < 0) return false;
  for (;;) {
    // Each read overwrites the buffer from its start, so this may run only when every byte of the
    // last block has been consumed, as Peek ensures.
    ssize_t n = ::read(fd_, buffer_, capacity_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Dropping the descriptor makes the end final: later calls return false without reading
      // again.
      fd_ = -1;  // end of file, or a read error that ends the file here
      return false;
    }
    pos_ = buffer_;
    end_ = buffer_ + n;
    return true;
  }
}

void CacheTextScanner::SkipSpace() {
  for (int c = Peek(); c >= 0 && IsSpace(c); c = Peek()) Advance();
}

Item CacheTextScanner::ReadWord(char* dst, std::size_t room, std::size_t& length) {
  SkipSpace();
  length = 0;
  bool fits = true;
  for (int c = Peek(); c >= 0 && !IsSpace(c); c = Peek()) {
    if (c == 0) fits = false;
    // Bytes beyond the room are counted but not stored, so an overlong word is still consumed
    // whole and the next read starts at the next word.
    if (length < room) dst[length] = static_cast<char>(c);
    ++length;
    Advance();
  }
  if (length == 0) return Item::Missing;
  if (length > room) fits = false;
  // The terminator may land at dst[room], so the field needs room + 1 bytes. With room 1023, a
  // word of 1500 bytes is cut at index 1023 while length reports 1500.
  if (dst != nullptr) dst[length < room ? length : room] = '\0';
  return fits ? Item::Read : Item::Unfit;
}

Item CacheTextScanner::ReadNumber(std::int64_t& out, std::int64_t min, std::int64_t max) {
  SkipSpace();
  int c = Peek();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    Advance();
    c = Peek();
  }
  if (c < '0' || c > '9') return Item::Missing;
  // The magnitude is gathered unsigned; once it passes 2^63 it only has to stay too big.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool tooBig = false;
  for (; c >= '0' && c <= '9'; c = Peek()) {
    if (!tooBig) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
      if (magnitude > kLimit) tooBig = true;
    }
    Advance();
  }
  // The magnitude 2^63 is valid only with a minus sign: -9223372036854775808 passes, the same
  // digits without the sign are Unfit. Negating while still unsigned avoids signed overflow for
  // that value.
  if (tooBig || (!negative && magnitude == kLimit)) return Item::Unfit;
  const std::int64_t value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < min || value > max) return Item::Unfit;
  // Written only on success, so after Unfit or Missing the caller's variable keeps its old value.
  out = value;
  return Item::Read;
}

Item ReadCacheRecord(CacheTextScanner& scanner, WorkUnit& slot) {
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
  Item record = Item::Read;
  std::size_t length = 0;

  Item item = scanner.ReadWord(slot.ID, sizeof slot.ID - 1, length);
  if (item == Item::Missing) return item;
  Note(record, item);

  // The table follows the order of the text; swapping two entries would load values into the wrong
  // fields without any error. RecordChecksum is only stored here, not compared.
  std::int64_t* const numbers[] = {&slot.Param, &slot.From,   &slot.Current, &slot.To,
                                   &slot.High,  &slot.Mid,    &slot.Low,     &slot.RecordChecksum,
                                   &slot.Opn,   &slot.CpuTime};
  for (std::int64_t* number : numbers) {
    item = scanner.ReadNumber(*number, kMin64, kMax64);
    if (item == Item::Missing) return item;
    Note(record, item);
  }

  // Each date is two words joined again by one blank, within its field of 512 bytes.
  for (char* date : {slot.DownloadDate, slot.ExpireDate}) {
    constexpr std::size_t kRoom = sizeof slot.DownloadDate - 1;
    std::size_t first = 0;
    item = scanner.ReadWord(date, kRoom, first);
    if (item == Item::Missing) return item;
    Note(record, item);
    // The second word needs at least one byte besides the blank and the terminator. A first word
    // of 10 bytes puts the blank at index 10 and leaves 500 bytes of room; the longest first word
    // that passes has 509.
    const bool secondFits = first + 1 < kRoom;
    // Without room, a null target still passes over the second word, so Priority and State are
    // read from the right place.
    char* second = secondFits ? date + first + 1 : nullptr;
    if (secondFits) date[first] = ' ';
    item = scanner.ReadWord(second, secondFits ? kRoom - first - 1 : 0, length);
    if (item == Item::Missing) return item;
    Note(record, item);
    if (!secondFits) record = Item::Unfit;
  }

  // Read into 64-bit locals limited to the 32-bit range, so the casts below lose nothing. An Unfit
  // number leaves its local at 0: a State of 3000000000 stores 0.
  std::int64_t priority = 0;
  std::int64_t state = 0;
  for (std::int64_t* number : {&priority, &state}) {
    item = scanner.ReadNumber(*number, kMin32, kMax32);
    if (item == Item::Missing) return item;
    Note(record, item);
  }
  slot.Priority = static_cast<std::int32_t>(priority);
  slot.State = static_cast<std::int32_t>(state);
  return record;
}

}  // namespace velmorant
