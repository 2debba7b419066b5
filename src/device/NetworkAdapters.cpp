/*
 * Lists the link-layer interfaces and folds the hardware addresses of the physical Ethernet ones
 * into the device identifier. ListNetworkAdapters copies what is needed out of the system's list,
 * AdapterTotal reduces the copies to one number, and DeviceIdentifier mixes that and adds it to
 * the processor's sum. Because the total is a plain sum, the order in which interfaces are listed
 * does not matter.
 */
#include "device/NetworkAdapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

namespace velmorant {

namespace {

// The adapter part: (total * multiplier + addend) mod modulus. Fixed forever, as the
// server knows a computer by the identifier.
constexpr std::uint64_t kAdapterMultiplier = 2654435761u;
constexpr std::uint64_t kAdapterAddend = 40503;
constexpr std::uint64_t kAdapterModulus = 4294967291u;  // largest prime below 2^32

// Owns the list for one scope. Copying is disabled because two owners would free the same list
// twice.
class InterfaceList {
 public:
  InterfaceList() {
    if (::getifaddrs(&head_) != 0) head_ = nullptr;
  }
  ~InterfaceList() {
    if (head_ != nullptr) ::freeifaddrs(head_);
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
  const ifaddrs* head() const { return head_; }
  bool ok() const { return head_ != nullptr; }

 private:
  ifaddrs* head_ = nullptr;
};

bool HasDevice(const std::string& name) {
  struct stat st {};
  return ::stat(("/sys/class/net/" + name + "/device").c_str(), &st) == 0;
}

}  // namespace

std::optional<std::vector<NetworkAdapter>> ListNetworkAdapters() {
  InterfaceList list;
  if (!list.ok()) return std::nullopt;
  std::vector<NetworkAdapter> adapters;
  for (const ifaddrs* it = list.head(); it != nullptr; it = it->ifa_next) {
    // getifaddrs gives an entry per address, so one interface can appear several times; only its
    // AF_PACKET entry carries the hardware address. An entry may also have no address at all.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    NetworkAdapter adapter;
    adapter.name = it->ifa_name != nullptr ? it->ifa_name : "";
    adapter.hardwareType = link->sll_hatype;
    adapter.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    adapter.physical = HasDevice(adapter.name);
    // sll_halen can exceed the 8 bytes declared for sll_addr, so the copy is limited to the array.
    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    adapter.address.assign(link->sll_addr, link->sll_addr + length);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::uint64_t AdapterTotal(const std::vector<NetworkAdapter>& adapters) {
  std::uint64_t total = 0;
  for (const NetworkAdapter& adapter : adapters) {
    if (adapter.hardwareType != ARPHRD_ETHER || adapter.loopback || !adapter.physical) continue;
    // Address 02:00:00:00:00:01 adds 1 + 2 + 1 = 4.
    total += 1;
    for (std::uint8_t byte : adapter.address) total += byte;
  }
  return total;
}

std::int64_t DeviceIdentifier(std::uint64_t processorSum,
                              const std::optional<std::vector<NetworkAdapter>>& adapters) {
  // A list without a qualifying adapter is not empty, so it still adds a part: total 0 gives
  // 40503, total 4 gives 2027848965.
  if (!adapters || adapters->empty()) return static_cast<std::int64_t>(processorSum);
  const std::uint64_t part =
      (AdapterTotal(*adapters) * kAdapterMultiplier + kAdapterAddend) % kAdapterModulus;
  return static_cast<std::int64_t>(processorSum + part);
}

}  // namespace velmorant
