/*
 * Checks how the client describes the machine it runs on, from processor facts and network
 * adapters to the operating system version and clock rate. The decoding tests feed made-up leaves,
 * adapter lists and release strings through plain functions, so their results do not depend on the
 * host. The fixture tests at the end run GatherDeviceInfo and MeasureClock on the real machine and
 * read the outcome from the shared Client() state, which is reset before each of them. Gathering
 * leaves the clock at 0; MeasureClock fills it later in the background.
 */
#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "device/DeviceIdentification.h"
#include "device/NetworkAdapters.h"
#include "device/OsVersion.h"
#include "device/ProcessorDecoding.h"
#include "state/ClientState.h"

using namespace velmorant;

namespace {

// A processor described by its leaves; asking a leaf it lacks is recorded, because
// the decoder must ask only what the processor reports.
class FakeProcessor {
 public:
  explicit FakeProcessor(std::map<std::uint32_t, CpuidRegisters> leaves)
      : leaves_(std::move(leaves)) {}
  // The lambda holds a pointer to this object, so the FakeProcessor must outlive the query; the
  // tests keep it in a local until decoding has returned.
  CpuidQuery Query() {
    return [this](std::uint32_t leaf) {
      // Recorded before the lookup, so asked() also lists the leaves that exist. A missing one is
      // answered with an empty CpuidRegisters.
      asked_.insert(leaf);
      auto it = leaves_.find(leaf);
      return it == leaves_.end() ? CpuidRegisters{} : it->second;
    };
  }
  const std::set<std::uint32_t>& asked() const { return asked_; }

 private:
  std::map<std::uint32_t, CpuidRegisters> leaves_;
  std::set<std::uint32_t> asked_;
};

// Brand-string registers: 48 bytes, four per register, lowest byte first.
void PutBrand(std::map<std::uint32_t, CpuidRegisters>& leaves, const char* brand) {
  // The zero fill pads a shorter brand with NULs. A brand of 48 characters leaves no NUL at all,
  // so the decoder has to stop at the length as well.
  char bytes[48] = {};
  std::memcpy(bytes, brand, std::min(std::strlen(brand), sizeof bytes));
  for (std::uint32_t n = 0; n < 3; ++n) {
    std::uint32_t r[4];
    // On a little-endian host the first character lands in the lowest byte. For n = 1 this takes
    // bytes 16 to 31, which become leaf 0x80000003.
    std::memcpy(r, bytes + 16 * n, 16);
    leaves[0x80000002u + n] = {r[0], r[1], r[2], r[3]};
  }
}

// CpuidRegisters is filled as EAX, EBX, ECX, EDX, so the tests pass these as index 0, 2, 1.
constexpr std::uint32_t kGenuine[3] = {0x756E6547, 0x49656E69, 0x6C65746E};  // EBX EDX ECX

struct ProcessorCase {
  const char* name;
  std::uint32_t maxLeaf;
  std::uint32_t leaf1Eax, leaf1Ebx, leaf1Edx;
  std::uint32_t extMax;  // 0: no extended leaves
  std::uint32_t ext1Edx;
  const char* brand;
  // Expected:
  const char* cpustr;
  int sse, sse2, ht, is64;
  // Leaves above the maximum the processor reports, which the decoder must not query.
  std::set<std::uint32_t> notAsked;
};

TEST(ProcessorDecoding, FactsFollowTheLeavesTheProcessorReports) {
  const std::uint32_t htt = 1u << 28, sse = 1u << 25, sse2 = 1u << 26;
  // Signature 0x683 reads from the right as stepping 3, model 8, family 6; the digits are hex, so
  // 0xF29 gives family F. That text is expected when no extended leaves are reported, but with
  // 0x80000001 as the highest one the string is empty. With 0x80000002 a single brand leaf is
  // read, hence 16 characters. HasHT needs both the HTT bit and a count above one in EBX bits 16
  // to 23: 2u << 16 passes, 1u << 16 does not.
  const ProcessorCase cases[] = {
      {"family 6 without extended leaves",
       2,
       0x683,
       0,
       sse,
       0,
       0,
       nullptr,
       "Family=6 Model=8 Stepping=3",
       1,
       0,
       0,
       0,
       {0x80000001u, 0x80000002u}},
      {"family 15 shows as F",
       1,
       0xF29,
       0,
       sse | sse2,
       0,
       0,
       nullptr,
       "Family=F Model=2 Stepping=9",
       1,
       1,
       0,
       0,
       {2u, 0x80000001u}},
      {"brand with leading blanks",
       1,
       0xF41,
       0,
       0,
       0x80000004u,
       1u << 29,
       "    Intel(R) Pentium(R) 4 CPU 3.00GHz",
       "    Intel(R) Pentium(R) 4 CPU 3.00GHz",
       0,
       0,
       0,
       1,
       {}},
      {"brand filling all 48 bytes",
       1,
       0,
       0,
       0,
       0x80000008u,
       0,
       "0123456789abcdef0123456789abcdef0123456789abcdef",
       "0123456789abcdef0123456789abcdef0123456789abcdef",
       0,
       0,
       0,
       0,
       {}},
      {"HTT with one logical processor",
       1,
       0x6F6,
       1u << 16,
       htt,
       0x80000004u,
       0,
       "Core",
       "Core",
       0,
       0,
       0,
       0,
       {}},
      {"HTT with two logical processors",
       1,
       0x6F6,
       2u << 16,
       htt,
       0x80000004u,
       0,
       "Core",
       "Core",
       0,
       0,
       1,
       0,
       {}},
      {"two logical processors without HTT",
       1,
       0x6F6,
       2u << 16,
       0,
       0x80000004u,
       0,
       "Core",
       "Core",
       0,
       0,
       0,
       0,
       {}},
      {"one extended leaf: no brand",
       1,
       0x6F6,
       0,
       0,
       0x80000001u,
       1u << 29,
       "ignored",
       "",
       0,
       0,
       0,
       1,
       {0x80000002u, 0x80000003u, 0x80000004u}},
      {"two extended leaves: first brand part",
       1,
       0x6F6,
       0,
       0,
       0x80000002u,
       0,
       "AMD Athlon(tm) 64 Processor",
       "AMD Athlon(tm) 6",
       0,
       0,
       0,
       0,
       {0x80000003u, 0x80000004u}},
      {"no standard leaves",
       0,
       0x6F6,
       0,
       sse,
       0,
       0,
       nullptr,
       "Family=0 Model=0 Stepping=0",
       0,
       0,
       0,
       0,
       {1u, 2u}},
  };
  for (const ProcessorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::uint32_t, CpuidRegisters> leaves;
    leaves[0] = {c.maxLeaf, kGenuine[0], kGenuine[2], kGenuine[1]};
    // Leaves 1, 2 and 0x80000001 are filled in even where the reported maximum excludes them, so
    // that ignoring the maximum shows. With maxLeaf 0, signature 0x6F6 must still give Family=0.
    leaves[1] = {c.leaf1Eax, c.leaf1Ebx, 0, c.leaf1Edx};
    leaves[2] = {0x665B5001, 0, 0, 0x007A7000};
    leaves[0x80000000u] = {c.extMax, 0, 0, 0};
    leaves[0x80000001u] = {0, 0, 0, c.ext1Edx};
    if (c.brand) PutBrand(leaves, c.brand);
    FakeProcessor cpu(leaves);
    DeviceInfo info;
    // Leftovers of an earlier decoding: both must be overwritten, with an empty string or 0 where
    // the processor lacks the fact.
    info.cpustr = "stale";
    info.HasHT = 1;
    DecodeProcessor(cpu.Query(), 4, info);
    EXPECT_EQ(info.cpustr, c.cpustr);
    EXPECT_EQ(info.HasSSE, c.sse);
    EXPECT_EQ(info.HasSSE2, c.sse2);
    EXPECT_EQ(info.HasHT, c.ht);
    EXPECT_EQ(info.Has64Bit, c.is64);
    for (std::uint32_t leaf : c.notAsked) EXPECT_EQ(cpu.asked().count(leaf), 0u) << leaf;
  }
}

TEST(ProcessorDecoding, TheSumDependsOnEveryFact) {
  std::map<std::uint32_t, CpuidRegisters> base;
  base[0] = {2, kGenuine[0], kGenuine[2], kGenuine[1]};
  base[1] = {0x306A9, 0x02100800, 0x7FBAE3FF, 0xBFEBFBFF};
  base[2] = {0x76035A01, 0x00F0B2FF, 0, 0x00CA0000};
  base[0x80000000u] = {0x80000008u, 0, 0, 0};
  base[0x80000001u] = {0, 0, 1, 0x28100800};
  PutBrand(base, "Intel(R) Core(TM) i5-3570 CPU @ 3.40GHz");
  // A new fake and a new DeviceInfo for each sum, so nothing carries over from the previous call.
  auto sumOf = [](const std::map<std::uint32_t, CpuidRegisters>& leaves, int count) {
    FakeProcessor cpu(leaves);
    DeviceInfo info;
    return DecodeProcessor(cpu.Query(), count, info);
  };
  const std::uint64_t reference = sumOf(base, 4);
  EXPECT_EQ(sumOf(base, 4), reference) << "the same processor gives the same sum";
  EXPECT_NE(sumOf(base, 2), reference);
  // One bit flipped in one register. On leaf 1, EAX 0x306A9 becomes 0x306A8 (stepping 9 to 8) or
  // 0x306B9 (model digit A to B). EBX goes from 16 to 17 logical processors, which leaves HasHT as
  // it was, yet the sum must change. The last entry turns the brand's i5-3570 into i5-3571.
  struct Change {
    std::uint32_t leaf;
    std::uint32_t CpuidRegisters::*reg;
    std::uint32_t xorBits;
  } changes[] = {
      {0, &CpuidRegisters::ebx, 1},
      {1, &CpuidRegisters::eax, 0x1},
      {1, &CpuidRegisters::eax, 0x10},
      {1, &CpuidRegisters::ebx, 1u << 16},
      {1, &CpuidRegisters::edx, 1u << 25},
      {1, &CpuidRegisters::ecx, 1},
      {2, &CpuidRegisters::edx, 0x100},
      {0x80000001u, &CpuidRegisters::edx, 1u << 29},
      {0x80000003u, &CpuidRegisters::ecx, 0x01},
  };
  for (const Change& ch : changes) {
    // A copy of the base, so that changes do not pile up or cancel each other out.
    auto leaves = base;
    leaves[ch.leaf].*ch.reg ^= ch.xorBits;
    EXPECT_NE(sumOf(leaves, 4), reference) << std::hex << ch.leaf << " " << ch.xorBits;
  }
}

NetworkAdapter Adapter(const char* name, std::uint16_t type, std::vector<std::uint8_t> mac,
                       bool physical = true, bool loopback = false) {
  NetworkAdapter a;
  a.name = name;
  a.hardwareType = type;
  a.address = std::move(mac);
  a.physical = physical;
  a.loopback = loopback;
  return a;
}

// ppp0 drops out by its type, and docker0 because it is not physical, although its type is
// Ethernet. lo fails on type and flags alike.
TEST(NetworkAdapters, OnlyPhysicalEthernetAdaptersCount) {
  const std::vector<NetworkAdapter> adapters = {
      Adapter("eth0", ARPHRD_ETHER, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
      Adapter("wlan0", ARPHRD_ETHER, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}),
      Adapter("ppp0", ARPHRD_PPP, {0xFF, 0xFF}),
      Adapter("lo", ARPHRD_LOOPBACK, {0, 0, 0, 0, 0, 0}, false, true),
      Adapter("docker0", ARPHRD_ETHER, {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}, false),
  };
  // Each Ethernet adapter: 1 plus its address bytes.
  const std::uint64_t eth0 = 1 + 0x00 + 0x1A + 0x2B + 0x3C + 0x4D + 0x5E;
  const std::uint64_t wlan0 = 1 + 0x10 + 0x20 + 0x30 + 0x40 + 0x50 + 0x60;
  // 301 for eth0 plus 337 for wlan0, 638 in all.
  EXPECT_EQ(AdapterTotal(adapters), eth0 + wlan0);
  EXPECT_EQ(AdapterTotal({}), 0u);
}

// An unavailable list and an empty one must give the same identifier, the bare processor sum.
TEST(NetworkAdapters, TheIdentifierIsTheProcessorPartWithoutAList) {
  const std::uint64_t sum = 0x123456789ull;
  EXPECT_EQ(DeviceIdentifier(sum, std::nullopt), static_cast<std::int64_t>(sum));
  EXPECT_EQ(DeviceIdentifier(sum, std::vector<NetworkAdapter>{}), static_cast<std::int64_t>(sum));

  std::vector<NetworkAdapter> list = {Adapter("eth0", ARPHRD_ETHER, {1, 2, 3, 4, 5, 6}),
                                      Adapter("tun0", ARPHRD_NONE, {})};
  const std::int64_t id = DeviceIdentifier(sum, list);
  EXPECT_NE(id, static_cast<std::int64_t>(sum));
  // The order in which adapters are listed must not alter the identifier.
  std::vector<NetworkAdapter> reordered = {list[1], list[0]};
  EXPECT_EQ(DeviceIdentifier(sum, reordered), id);
  list[1].address = {9, 9};  // not Ethernet: no part of the identifier
  EXPECT_EQ(DeviceIdentifier(sum, list), id);
  // The last byte goes from 6 to 7, which raises 1 plus the address bytes from 22 to 23.
  list[0].address[5] = 7;
  EXPECT_NE(DeviceIdentifier(sum, list), id);
}

TEST(OsVersion, KernelReleaseNumbers) {
  struct Case {
    const char* release;
    std::uint32_t major, minor, patch;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
      {"4.19", 4, 19, 0},
      {"3.10.0-1160.el7.x86_64", 3, 10, 0},
      {"", 0, 0, 0},
      {"weird", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const OsVersionRecord r = ParseOsVersion("Linux", c.release);
    EXPECT_EQ(r.major, c.major) << c.release;
    EXPECT_EQ(r.minor, c.minor) << c.release;
    // The kernel's patch number is kept in the build field, and the untouched release string in
    // servicePack.
    EXPECT_EQ(r.build, c.patch) << c.release;
    EXPECT_EQ(r.platform, "Linux");
    EXPECT_EQ(r.servicePack, c.release);
  }
}

class DeviceIdentificationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetClientStateForTests(); }
};

TEST_F(DeviceIdentificationTest, TheRunningMachineIsDescribedTheSameEveryTime) {
  GatherDeviceInfo();
  // A copy, because the state it comes from is reset below before the second gathering.
  const DeviceInfo first = Client().DeviceInfo;
  EXPECT_GE(first.ProcessorCount, 1);
  EXPECT_FALSE(first.cpustr.empty());
  EXPECT_LE(first.cpustr.size(), 99u);
  EXPECT_GE(first.OsVersion.major, 3u);
  EXPECT_EQ(first.OsVersion.platform, "Linux");
  EXPECT_NE(first.deviceid, 0);
  EXPECT_EQ(first.freq, 0) << "the clock is measured separately";

  ResetClientStateForTests();
  GatherDeviceInfo();
  EXPECT_EQ(Client().DeviceInfo.deviceid, first.deviceid);
  EXPECT_EQ(Client().DeviceInfo.cpustr, first.cpustr);
}

TEST_F(DeviceIdentificationTest, TheProcessorCountIsThatOfTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  // Two processors are enough to tell a count of the mask from a fixed number. On a machine that
  // allows just one, the loop below runs once.
  int allowed[2] = {-1, -1};
  int found = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (CPU_ISSET(cpu, &original)) allowed[found++] = cpu;
  }
  for (int count = 1; count <= found; ++count) {
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int i = 0; i < count; ++i) CPU_SET(allowed[i], &narrow);
    // Pid 0 means the calling thread, the same one that then runs GatherDeviceInfo.
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
    GatherDeviceInfo();
    EXPECT_EQ(Client().DeviceInfo.ProcessorCount, count);
  }
  // Puts the mask back, or the tests after this one would run on the narrowed set.
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
  GatherDeviceInfo();
  // The expected count is cut to its low byte: 300 processors would show as 44.
  EXPECT_EQ(Client().DeviceInfo.ProcessorCount, CPU_COUNT(&original) & 0xFF);
}

// Start-up goes on while the clock is measured; whoever reads it meanwhile, on
// any thread, waits for the measured value and never sees the empty one.
TEST_F(DeviceIdentificationTest, TheClockIsMeasuredInTheBackgroundAndReadersWaitForIt) {
  GatherDeviceInfo();
  // The window must be long enough that the check on the next line still finds the measurement
  // running.
  MeasureClock(std::chrono::milliseconds(400));
  EXPECT_TRUE(Client().DeviceInfo.freq.Measuring()) << "MeasureClock returns before the result";
  std::int64_t seen[3] = {};
  std::vector<std::thread> readers;
  // Each reader writes to its own slot, so the array needs no lock; the joins below make the
  // values visible here.
  for (std::int64_t& s : seen) readers.emplace_back([&s] { s = Client().DeviceInfo.freq; });
  for (std::thread& t : readers) t.join();
  const std::int64_t freq = Client().DeviceInfo.freq;
  EXPECT_FALSE(Client().DeviceInfo.freq.Measuring());
  EXPECT_GT(freq, 100);  // MHz; any processor of this century
  EXPECT_LT(freq, 20000);
  for (std::int64_t s : seen) EXPECT_EQ(s, freq);
  EXPECT_FALSE(Client().DeviceInfo.cpustr.empty()) << "measuring keeps the other facts";
  // The short window of start-up gives the same MHz as the long one, give or
  // take one for a processor whose rate lies close to a half.
  EXPECT_NEAR(MeasureClockRate(kClockWindow), freq, 1);
}

// A state reset while the clock is measured waits for the measurement instead
// of leaving a thread that writes into the new state.
TEST_F(DeviceIdentificationTest, ResetDuringTheMeasurementIsSafe) {
  MeasureClock(std::chrono::milliseconds(50));
  ResetClientStateForTests();
  EXPECT_FALSE(Client().DeviceInfo.freq.Measuring());
  // The new state starts at 0 again, so the finished measurement must not show up in it.
  EXPECT_EQ(Client().DeviceInfo.freq, 0);
}

}  // namespace
