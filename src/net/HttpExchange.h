#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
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
// While one lives on a thread, that thread's exchanges watch `stop`: an exchange still
// under way `grace` after the stop was requested is abandoned (it fails as a broken
// read), so that a thread asked to end never waits for a stalled server.
class ExchangeStopScope {
 public:
  ExchangeStopScope(std::stop_token stop, std::chrono::milliseconds grace);
  ~ExchangeStopScope();
  ExchangeStopScope(const ExchangeStopScope&) = delete;
  ExchangeStopScope& operator=(const ExchangeStopScope&) = delete;

  const std::stop_token& Stop() const { return stop_; }
  std::chrono::milliseconds Grace() const { return grace_; }

 private:
  std::stop_token stop_;
  std::chrono::milliseconds grace_;
  ExchangeStopScope* outer_;
};

// `server` is a host name, optionally with ":port" (80 otherwise). A status other than
// 200 ends the exchange before any of the body is taken.
ExchangeResult HttpGet(std::string_view server, std::string_view target);

}  // namespace velmorant
