#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmorant {

struct NetworkAdapter {
  std::string name;
  std::uint16_t hardwareType = 0;  // ARPHRD_*
  bool loopback = false;
  // Backed by a device of the machine; virtual links (bridges, veth pairs, tunnels)
  // come and go with containers and would make the identifier change between starts.
  bool physical = false;
  std::vector<std::uint8_t> address;
};

// Every link-layer interface of the machine, or nothing when the list cannot be read.
std::optional<std::vector<NetworkAdapter>> ListNetworkAdapters();

// Each physical Ethernet adapter adds 1 and every byte of its hardware address;
// other kinds, loopback and virtual links add nothing.
std::uint64_t AdapterTotal(const std::vector<NetworkAdapter>& adapters);

// The device identifier: the processor part alone without an adapter list (none
// read, or empty), else plus the adapter part.
std::int64_t DeviceIdentifier(std::uint64_t processorSum,
                              const std::optional<std::vector<NetworkAdapter>>& adapters);

}  // namespace velmorant
