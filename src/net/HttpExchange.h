#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmorant {

// The longest reply text the client takes; the rest of a longer reply is not read.
constexpr std::size_t kReplyLimit = 20479;

// Bounds of every exchange: the connect time-out, the time after which a transfer that
// moves no byte (sending or receiving) is given up, and the longest a whole exchange may
// take, so that a reply that drips a byte now and then cannot hold a thread for hours.
// A totalTime of 0 takes RequestTimeLimit of the settings.
struct ExchangeLimits {
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::seconds stallTime{30};
  std::chrono::milliseconds totalTime{0};
};
void SetExchangeLimits(const ExchangeLimits& limits);  // tests shorten the limits
ExchangeLimits GetExchangeLimits();

struct ExchangeResult {
  int code = 0;         // 0, or one of the NET_ codes of ServerProtocol.h
  std::string failure;  // log text of the failed step (trace), when code != 0
  long status = 0;      // HTTP status, when one was read
  std::string body;     // at most kReplyLimit bytes, only when code == 0
};

// One GET of http://<server><target> with its own handle, closed before returning.
// `server` is a host name, optionally with ":port" (80 otherwise). A status other than
// 200 ends the exchange before any of the body is taken.
ExchangeResult HttpGet(std::string_view server, std::string_view target);

}  // namespace velmorant
