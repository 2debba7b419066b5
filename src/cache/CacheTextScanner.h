#pragma once

#include <cstddef>
#include <cstdint>

#include "cache/WorkUnit.h"

namespace velmorant {

// Reads the text of cache.txt as the loader always has: a stream of words separated by
// runs of white space (blank, tab, line feed, carriage return, vertical tab, form feed),
// where line breaks carry no meaning. The text comes from memory or, in blocks through a
// caller's buffer, from a descriptor, so loading allocates nothing.
class CacheTextScanner {
 public:
  CacheTextScanner(const char* data, std::size_t size);
  CacheTextScanner(int fd, char* buffer, std::size_t capacity);
  CacheTextScanner(const CacheTextScanner&) = delete;
  CacheTextScanner& operator=(const CacheTextScanner&) = delete;

  // True when no byte is left, apart from white space.
  bool AtEnd() {
    SkipSpace();
    return Peek() < 0;
  }

  enum class Item {
    Read,    // the item was read and fits its field
    Unfit,   // the item was read whole but does not fit its field (nothing written beyond it)
    Missing  // the text ended, or the next word is not a number; the attempt stops here
  };

  // One word (skipping leading white space) into dst, which has room for `room` bytes and
  // a terminator after them; dst may be null to only pass over the word. `length` is the
  // word's full length. A word longer than `room` or holding a NUL byte is Unfit.
  Item ReadWord(char* dst, std::size_t room, std::size_t& length);

  // A signed decimal number: optional sign, then at least one digit. The digits are read
  // to their end; a value outside [min, max] is Unfit. A sign without a digit is consumed,
  // and the attempt stops at the byte after it.
  Item ReadNumber(std::int64_t& out, std::int64_t min, std::int64_t max);

 private:
  int Peek() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(*pos_);
  }
  void Advance() { ++pos_; }
  void SkipSpace();
  bool Refill();

  const char* pos_;
  const char* end_;
  int fd_ = -1;  // -1: memory source
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
};

// One record attempt, read into `slot`: the 17 items of a cache line (the ID, ten numbers,
// four date words joined in pairs by one blank, Priority and State). Nothing is written
// beyond a field. Unfit means all 17 items were read but one of them does not fit.
CacheTextScanner::Item ReadCacheRecord(CacheTextScanner& scanner, WorkUnit& slot);

}  // namespace velmorant
