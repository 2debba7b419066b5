#pragma once

#include <cstdint>
#include <string_view>

namespace velmorant {

// Checksums that every request carries so that the server can tell a query of this
// client from a forged or altered one. The server recomputes them from the same
// values, so this module is shared by both sides and its constants must never change
// without a new client version. Texts are the 8-bit (UTF-8) values before escaping.

std::int64_t AddUserChecksum(std::int32_t clientVersion, std::string_view name,
                             std::string_view password, std::string_view email,
                             std::string_view country);

std::int64_t DownloadChecksum(std::int32_t clientVersion, std::string_view name,
                              std::string_view password, std::string_view cpustr,
                              std::int64_t deviceid);

std::int64_t TransferChecksum(std::int32_t clientVersion, std::string_view name,
                              std::string_view password, std::string_view cpustr,
                              std::string_view ID, std::int64_t deviceid, std::int64_t High,
                              std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
                              std::int64_t CpuTime);

}  // namespace velmorant
