/*
 * Decodes processor features from CPUID registers and folds the same registers into a weighted
 * sum, the processor part of the device identifier. DecodeProcessor takes the query as a
 * parameter, so it works on register values from another source as well as from NativeCpuid. It
 * first asks for the highest leaf of the basic range, later for that of the extended range, and
 * queries further leaves only within those limits. Skipped leaves add nothing to the sum.
 */
#include "device/ProcessorDecoding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdio>

namespace velmorant {

namespace {

// Weights of the identifier sum: fixed in the client forever, because the server
// knows a computer by the identifier they produce.
constexpr std::uint64_t kWeightProcessorCount = 1000003;
constexpr std::uint64_t kWeightMaxLeaf = 7919;
constexpr std::uint64_t kWeightVendor[3] = {3, 5, 7};  // EBX, EDX, ECX
constexpr std::uint64_t kWeightSse3 = 101;
constexpr std::uint64_t kWeightMmx = 103;
constexpr std::uint64_t kWeightTypeExtModel = 107;
constexpr std::uint64_t kWeightModelFamily = 109;
constexpr std::uint64_t kWeightSse = 113;
constexpr std::uint64_t kWeightFpu = 127;
constexpr std::uint64_t kWeightSse2 = 131;
constexpr std::uint64_t kWeightHtt = 137;
constexpr std::uint64_t kWeightExtFamily = 139;
constexpr std::uint64_t kWeightStepping = 149;
constexpr std::uint64_t kWeightLogicalCount = 151;
constexpr std::uint64_t kWeightBrandIndex = 157;
constexpr std::uint64_t kWeightCache[4] = {11, 13, 17, 19};
constexpr std::uint64_t kWeightExtLeaves = 163;
constexpr std::uint64_t kWeight64Bit = 167;
constexpr std::uint64_t kWeight3DNowExt = 173;
constexpr std::uint64_t kWeight3DNow = 179;
constexpr std::uint64_t kWeightBrand[4] = {23, 29, 31, 37};  // EAX, EBX, ECX, EDX

constexpr std::size_t kMaxCpustrBytes = 99;

// Both ends are inclusive. The field must be narrower than 32 bits, as a shift by the full width
// is undefined. Bits(0x000906EA, 4, 7) gives 0xE.
std::uint32_t Bits(std::uint32_t value, int low, int high) {
  return (value >> low) & ((std::uint32_t{1} << (high - low + 1)) - 1);
}

std::uint32_t Bit(std::uint32_t value, int bit) {
  return (value >> bit) & 1;
}

// Appends a register's four bytes, lowest first, up to its first zero byte.
void AppendRegisterText(std::string& text, std::uint32_t value) {
  // Shifting instead of copying memory keeps the result independent of byte order: 0x65746E49
  // appends "Inte".
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((value >> (8 * i)) & 0xFF);
    if (c == '\0') return;
    if (text.size() < kMaxCpustrBytes) text.push_back(c);
  }
}

}  // namespace

CpuidRegisters NativeCpuid(std::uint32_t leaf) {
  CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
  // Some leaves choose their answer by ECX, so the subleaf is fixed at 0 rather than left to
  // whatever the register holds.
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}

std::uint64_t DecodeProcessor(const CpuidQuery& cpuid, std::int32_t processorCount,
                              DeviceInfo& info) {
  // The flags are set below only when their leaf exists, so values from an earlier call must be
  // cleared first.
  info.HasSSE = info.HasSSE2 = info.HasHT = info.Has64Bit = 0;
  info.cpustr.clear();
  std::uint64_t sum = static_cast<std::uint64_t>(processorCount) * kWeightProcessorCount;

  const CpuidRegisters leaf0 = cpuid(0);
  const std::uint32_t maxLeaf = leaf0.eax;
  // The weights are 64 bits wide, which widens each 32-bit register before it is multiplied.
  sum += maxLeaf * kWeightMaxLeaf + leaf0.ebx * kWeightVendor[0] + leaf0.edx * kWeightVendor[1] +
         leaf0.ecx * kWeightVendor[2];

  // Declared outside the branch because the fallback text below needs them; without leaf 1 they
  // stay 0.
  std::uint32_t stepping = 0, model = 0, family = 0;
  if (maxLeaf >= 1) {
    const CpuidRegisters leaf1 = cpuid(1);
    // For EAX 0x000906EA the stepping is 10, the model 14, the family 6 and the extended model 9.
    // The extended parts enter only the sum, never the text.
    stepping = Bits(leaf1.eax, 0, 3);
    model = Bits(leaf1.eax, 4, 7);
    family = Bits(leaf1.eax, 8, 11);
    const std::uint32_t type = Bits(leaf1.eax, 12, 13);
    const std::uint32_t extModel = Bits(leaf1.eax, 16, 19);
    const std::uint32_t extFamily = Bits(leaf1.eax, 20, 27);
    const std::uint32_t brandIndex = Bits(leaf1.ebx, 0, 7);
    const std::uint32_t logicalCount = Bits(leaf1.ebx, 16, 23);
    const std::uint32_t fpu = Bit(leaf1.edx, 0), mmx = Bit(leaf1.edx, 23);
    const std::uint32_t sse = Bit(leaf1.edx, 25), sse2 = Bit(leaf1.edx, 26);
    const std::uint32_t htt = Bit(leaf1.edx, 28), sse3 = Bit(leaf1.ecx, 0);
    info.HasSSE = static_cast<std::int32_t>(sse);
    info.HasSSE2 = static_cast<std::int32_t>(sse2);
    // One logical processor per package means no hyper-threading, whatever HTT says.
    info.HasHT = htt != 0 && logicalCount != 1 ? 1 : 0;
    // Two terms multiply a pair of fields. In the example type 0 times extended model 9 adds
    // nothing, while model 14 times family 6 times 109 adds 9156.
    sum += sse3 * kWeightSse3 + mmx * kWeightMmx +
           std::uint64_t{type} * extModel * kWeightTypeExtModel +
           std::uint64_t{model} * family * kWeightModelFamily + sse * kWeightSse +
           fpu * kWeightFpu + sse2 * kWeightSse2 + htt * kWeightHtt + extFamily * kWeightExtFamily +
           stepping * kWeightStepping + logicalCount * kWeightLogicalCount +
           brandIndex * kWeightBrandIndex;
  }
  if (maxLeaf >= 2) {
    const CpuidRegisters leaf2 = cpuid(2);
    sum += leaf2.eax * kWeightCache[0] + leaf2.ebx * kWeightCache[1] + leaf2.ecx * kWeightCache[2] +
           leaf2.edx * kWeightCache[3];
  }

  const CpuidRegisters ext0 = cpuid(0x80000000u);
  // A processor with extended leaves answers with the top bit set. Otherwise there is no brand
  // text to read, so the description is built from leaf 1, such as "Family=6 Model=E Stepping=A",
  // and the sum ends without extended terms.
  if ((ext0.eax & 0x80000000u) == 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Family=%X Model=%X Stepping=%X", family, model, stepping);
    info.cpustr = text;
    return sum;
  }
  // Without the top bit this is the highest extended leaf's offset, 8 for 0x80000008. The sum
  // takes the full register.
  const std::uint32_t extCount = ext0.eax & 0x7FFFFFFFu;
  sum += ext0.eax * kWeightExtLeaves;
  if (extCount >= 1) {
    const CpuidRegisters ext1 = cpuid(0x80000001u);
    const std::uint32_t has64 = Bit(ext1.edx, 29), ext3dnow = Bit(ext1.edx, 30);
    const std::uint32_t has3dnow = Bit(ext1.edx, 31);
    info.Has64Bit = static_cast<std::int32_t>(has64);
    sum += has64 * kWeight64Bit + ext3dnow * kWeight3DNowExt + has3dnow * kWeight3DNow;
  }
  // The brand text spans three leaves of 16 bytes each, at most 48 in all, so the cap on cpustr is
  // not reached. A processor that offers fewer leaves contributes only those.
  for (std::uint32_t n = 2; n <= 4 && extCount >= n; ++n) {
    const CpuidRegisters brand = cpuid(0x80000000u + n);
    // The text runs through the registers in this order. A zero byte ends only its own register's
    // part; the next register is still appended.
    for (std::uint32_t value : {brand.eax, brand.ebx, brand.ecx, brand.edx}) {
      AppendRegisterText(info.cpustr, value);
    }
    sum += brand.eax * kWeightBrand[0] + brand.ebx * kWeightBrand[1] + brand.ecx * kWeightBrand[2] +
           brand.edx * kWeightBrand[3];
  }
  return sum;
}

}  // namespace velmorant
