/*
 * Offers the blocking requests to the server, whose single int result carries either the server's
 * own code or a negative code of the client, so callers branch on one value.
 */
#pragma once

#include <cstdint>
#include <string>

namespace velmorant {

constexpr std::int32_t CLIENT_VERSION = 395008;  // 0x60700

constexpr int NET_OPEN_FAILED = -102;
constexpr int NET_CONNECT_FAILED = -103;
constexpr int NET_SEND_FAILED = -104;
constexpr int NET_READ_FAILED = -105;
constexpr int NET_HTTP_STATUS = -106;
constexpr int REPLY_BAD_MAGIC = -200;
constexpr int REPLY_STATUS_FLAG = -300;
constexpr int REQUEST_EXCEPTION = -999;
// Doubles as the starting value of the code that downloadwu and uploadwu log when an exception
// comes before a reply is parsed.
constexpr int REPLY_NO_CODE = -1234;

// Blocking requests to the project server; see the protocol notes in ServerProtocol.cpp.
int adduser(std::u16string name, std::u16string password, std::u16string email,
            std::u16string country);
int downloadwu(char (&ID)[1024], std::int64_t& Param, std::int64_t& From, std::int64_t& To,
               std::int32_t& lifetimeHours, std::int64_t& credit);
int uploadwu(const char* ID, std::int64_t High, std::int64_t Mid, std::int64_t Low,
             std::int64_t Opn, std::int64_t CpuTime, std::int64_t& credit,
             std::int32_t& downloadCount, std::int32_t& uploadCount);

std::string EscapeQueryValue(const std::string& value);

}  // namespace velmorant
