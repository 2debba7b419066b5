#include <cstring>

#include "cache/CacheFile.h"

namespace velmorant {

namespace {

// Each step below is a bijection of 64-bit values: xor with a value, multiplication by an
// odd constant and xor with a right shift of itself can all be undone.
constexpr std::uint64_t kNumberSeed = 0x5ca1ab1e0ddba11ULL;
constexpr std::uint64_t kNumberMultiplier = 0x9fb21c651e98df25ULL;
constexpr std::uint64_t kRunningSeed = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kRunningMultiplier = 0xc2b2ae3d27d4eb4fULL;
constexpr std::uint64_t kTermMultiplier = 0x165667b19e3779f9ULL;

// All arithmetic is unsigned so that it wraps in two's complement without overflow.
std::int64_t Checksum(const char* id, std::size_t length, std::int64_t From, std::int64_t Current,
                      std::int64_t To, std::int64_t High, std::int64_t Mid, std::int64_t Low,
                      std::int64_t Opn, std::int64_t CpuTime, std::int32_t State) {
  if (length == 0) return 0;
  // The numbers fold into one value through a chain of bijections, so for fixed other
  // inputs the value is a bijection of each single number: any one-field edit changes it.
  const std::int64_t numbers[] = {From, Current, To, High, Mid, Low, Opn, CpuTime, State};
  std::uint64_t derived = kNumberSeed;
  for (std::int64_t n : numbers) {
    derived = (derived ^ static_cast<std::uint64_t>(n)) * kNumberMultiplier;
    derived ^= derived >> 32;
  }

  // Each byte adds derived * c + f(byte, running). The running value does not depend on
  // the numbers, and c is odd for the first byte and even for the others, so the sum is
  // derived * (odd) + F(ID): still a bijection of the numbers. The running value chains
  // the bytes in order, so reordered bytes give other terms.
  std::uint64_t running = kRunningSeed;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(id[i])));
    running = (running ^ byte) * kRunningMultiplier;
    running ^= running >> 29;
    const std::uint64_t factor = (running << 1) | (i == 0 ? 1U : 0U);
    sum += derived * factor + (running ^ (byte * kTermMultiplier));
  }
  return static_cast<std::int64_t>(sum);
}

}  // namespace

std::int64_t ComputeRecordChecksum(const char* ID, std::int64_t From, std::int64_t Current,
                                   std::int64_t To, std::int64_t High, std::int64_t Mid,
                                   std::int64_t Low, std::int64_t Opn, std::int64_t CpuTime,
                                   std::int32_t State) {
  return Checksum(ID, std::strlen(ID), From, Current, To, High, Mid, Low, Opn, CpuTime, State);
}

bool VerifyRecord(const WorkUnit& record) {
  // An ID without its terminator within the field is no record the client wrote.
  const void* end = std::memchr(record.ID, '\0', sizeof record.ID);
  if (end == nullptr) return false;
  const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - record.ID);
  return Checksum(record.ID, length, record.From, record.Current, record.To, record.High,
                  record.Mid, record.Low, record.Opn, record.CpuTime,
                  record.State) == record.RecordChecksum;
}

}  // namespace velmorant
