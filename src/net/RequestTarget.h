#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmorant {

// Request targets (path and query) of the three requests, from 8-bit (UTF-8) values.
// `head` is the URL_ setting ("/isapi/interfacev4.dll?downloadwu"); the query follows
// after a further "?". Free texts are escaped with EscapeQueryValue; the checksum is
// computed over the values before escaping, as the server recomputes it.
std::string BuildAddUserTarget(std::string_view head, std::string_view name,
                               std::string_view password, std::string_view email,
                               std::string_view country);
std::string BuildDownloadTarget(std::string_view head, std::string_view name,
                                std::string_view password, std::int64_t deviceid,
                                std::string_view cpustr, std::int64_t freq);
std::string BuildUploadTarget(std::string_view head, std::string_view name,
                              std::string_view password, std::int64_t deviceid,
                              std::string_view cpustr, std::string_view ID, std::int64_t High,
                              std::int64_t Mid, std::int64_t Low, std::int64_t Opn,
                              std::int64_t CpuTime, std::int64_t freq);

// The target as it goes on the request line: bytes that HTTP does not allow there
// (blanks, controls, bytes from 0x80, a few delimiters) become %XX, so the server's
// decoding gives back exactly the target's bytes. Every other byte is unchanged.
std::string ToWireTarget(std::string_view target);

}  // namespace velmorant
