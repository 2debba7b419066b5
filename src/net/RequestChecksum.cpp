#include "net/RequestChecksum.h"

namespace velmorant {

namespace {

// All arithmetic is unsigned 64-bit so that overflow wraps the same way on every
// compiler; only the final value is reinterpreted as signed.
using u64 = std::uint64_t;

u64 U(std::int64_t v) {
  return static_cast<u64>(v);
}
u64 Low32(std::int64_t v) {
  return static_cast<std::uint32_t>(static_cast<u64>(v));
}
// A byte counts as a signed 8-bit number, as the 8-bit texts of the original did.
u64 SignedByte(char c) {
  return U(static_cast<std::int64_t>(static_cast<std::int8_t>(c)));
}

struct TextMix {
  u64 multiplier;
  u64 modulus;  // never 0
  u64 offset;
};

// Per-text constants. Changing any of them breaks every deployed server.
constexpr TextMix kAddName{0x5851F42D4C957F2Dull, 1000003, 0x14057B7EF767814Full};
constexpr TextMix kAddPassword{0x2545F4914F6CDD1Dull, 999983, 0x9E3779B97F4A7C15ull};
constexpr TextMix kAddEmail{0xD6E8FEB86659FD93ull, 65521, 0x632BE59BD9B4E019ull};
constexpr TextMix kAddCountry{0xA0761D6478BD642Full, 8191, 0xE7037ED1A0B428DBull};

constexpr TextMix kDlName{0x9FB21C651E98DF25ull, 1000033, 0x8EBC6AF09C88C6E3ull};
constexpr TextMix kDlPassword{0xC2B2AE3D27D4EB4Full, 104729, 0x165667B19E3779F9ull};
constexpr TextMix kDlCpu{0x27D4EB2F165667C5ull, 7919, 0x85EBCA77C2B2AE63ull};

constexpr TextMix kTrName{0xFF51AFD7ED558CCDull, 1000037, 0xC4CEB9FE1A85EC53ull};
constexpr TextMix kTrPassword{0x94D049BB133111EBull, 999979, 0xBF58476D1CE4E5B9ull};
constexpr TextMix kTrCpu{0x369DEA0F31A53F85ull, 9973, 0xDB4F0B9175AE2165ull};
constexpr TextMix kTrId{0x1B873593CC9E2D51ull, 1000081, 0x2127599BF4325C37ull};

constexpr u64 kAddWeightSeed = 0x243F6A8885A308D3ull;
constexpr u64 kDlWeightSeed = 0x13198A2E03707344ull;
constexpr u64 kTrWeightSeed = 0xA4093822299F31D0ull;
constexpr u64 kDeviceSeedMul = 0x082EFA98EC4E6C89ull;

// The running state of one checksum: the sum, the weight of the next byte and the
// running value (the sum's remainder by the current text's modulus).
struct Accumulator {
  u64 sum;
  u64 weight;
  u64 running;

  // Adds the bytes of one text. `weightRaise` is added to every weight, `productRaise`
  // to every product, `runningRaise` to the running value after every byte.
  void Text(std::string_view text, const TextMix& mix, u64 weightRaise = 0, u64 productRaise = 0,
            u64 runningRaise = 0) {
    for (char c : text) {
      weight = weight * mix.multiplier + running + mix.offset + weightRaise;
      sum += SignedByte(c) * weight + productRaise;
      running = sum % mix.modulus + runningRaise;
    }
  }
};

u64 DeviceDerived(std::int64_t v) {
  u64 x = U(v);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return x;
}

}  // namespace

std::int64_t AddUserChecksum(std::int32_t clientVersion, std::string_view name,
                             std::string_view password, std::string_view email,
                             std::string_view country) {
  const u64 version = U(clientVersion);
  Accumulator a{version, kAddWeightSeed, version};
  a.Text(name, kAddName);
  a.Text(password, kAddPassword);
  a.Text(email, kAddEmail);
  a.Text(country, kAddCountry);
  return static_cast<std::int64_t>(a.sum);
}

std::int64_t DownloadChecksum(std::int32_t clientVersion, std::string_view name,
                              std::string_view password, std::string_view cpustr,
                              std::int64_t deviceid) {
  const u64 version = U(clientVersion);
  const u64 device = U(deviceid);
  Accumulator a{version * kDeviceSeedMul + device, kDlWeightSeed ^ device, version};
  a.Text(name, kDlName);
  a.running ^= device;
  a.Text(password, kDlPassword);
  if (!cpustr.empty()) {
    a.weight += device;
    a.Text(cpustr, kDlCpu, 0, DeviceDerived(deviceid));
  }
  a.sum += device;
  return static_cast<std::int64_t>(a.sum);
}

std::int64_t TransferChecksum(std::int32_t clientVersion, std::string_view name,
                              std::string_view password, std::string_view cpustr,
                              std::string_view ID, std::int64_t deviceid, std::int64_t High,
                              std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
                              std::int64_t CpuTime) {
  const u64 version = U(clientVersion);
  const u64 device = U(deviceid);
  Accumulator a{device * kDeviceSeedMul + version, kTrWeightSeed + version, device ^ version};
  a.Text(name, kTrName, Low32(High));
  a.running += U(CpuTime);
  a.Text(password, kTrPassword, 0, 0, Low32(Mid));
  a.weight ^= U(Opn);
  if (!cpustr.empty()) a.Text(cpustr, kTrCpu, Low32(Low), DeviceDerived(CpuTime));
  a.sum += device;
  for (char c : ID) {
    a.weight = (a.weight ^ Low32(Low)) * kTrId.multiplier + Low32(Mid) + version + a.running +
               kTrId.offset;
    a.sum += SignedByte(c) * a.weight;
    a.running = (a.sum + device + Low32(High)) % kTrId.modulus;
  }
  a.sum += U(Opn);
  a.sum -= U(CpuTime);
  return static_cast<std::int64_t>(a.sum);
}

}  // namespace velmorant
