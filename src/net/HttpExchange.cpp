/*
 * Runs one blocking HTTP GET per call through libcurl and turns whatever happened into an
 * ExchangeResult. HttpGet sets up a fresh handle whose header and body callbacks fill a ReplySink
 * on the calling thread, then derives the result code from curl's return value, the sink's flags
 * and the HTTP status. The limits are shared by the whole process and read once at the start of an
 * exchange, so a change affects later exchanges. The stop scope is per thread: it must be
 * constructed on the thread that calls HttpGet, before the call.
 */
#include "net/HttpExchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "net/RequestTarget.h"
#include "net/ServerProtocol.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

std::atomic<long long> connectTimeoutMs{30000};
// Innermost live scope of this thread; null means that exchanges here run without watching for a
// stop.
thread_local ExchangeStopScope* currentStop = nullptr;

// What the progress callback of one exchange watches.
struct StopWatch {
  const ExchangeStopScope* scope = nullptr;
  // The zero time point stands for "no stop seen yet".
  std::chrono::steady_clock::time_point stopSeen{};
};

// The grace runs from the first callback that sees the stop, not from the request itself. With a
// grace of 5 s and a stop first seen at 100 s, calls return 0 until 105 s; a grace of 0 aborts at
// once. The scope is dereferenced unchecked, so this is installed only when one exists.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* watch = static_cast<StopWatch*>(user);
  if (!watch->scope->Stop().stop_requested()) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (watch->stopSeen == std::chrono::steady_clock::time_point{}) watch->stopSeen = now;
  return now - watch->stopSeen >= watch->scope->Grace() ? 1 : 0;  // non-zero aborts
}
std::atomic<long long> stallSeconds{30};
// 0 makes HttpGet take the limit from the settings.
std::atomic<long long> totalTimeMs{0};

void GlobalInit() {
  // curl_global_init is not safe to race with the first easy handle of another thread.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle; closing it closes the connection too.
class CurlEasy {
 public:
  CurlEasy() : handle_(curl_easy_init()) {}
  ~CurlEasy() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

class CurlHeaders {
 public:
  CurlHeaders() = default;
  ~CurlHeaders() { curl_slist_free_all(list_); }
  CurlHeaders(const CurlHeaders&) = delete;
  CurlHeaders& operator=(const CurlHeaders&) = delete;
  // A failed append leaves the old list intact, so list_ is replaced only on success and the
  // destructor can still free what was built.
  bool Append(const char* header) {
    curl_slist* next = curl_slist_append(list_, header);
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Collects the reply body on the transfer's thread; curl calls it synchronously.
struct ReplySink {
  CURL* handle = nullptr;
  char buffer[kReplyLimit];
  std::size_t held = 0;
  bool full = false;            // the limit was reached and the transfer stopped there
  bool statusRejected = false;  // headers ended with a status other than 200
};

long ResponseCode(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// At the blank line that ends a header block: a final status other than 200 stops the
// transfer, so no byte of that body is read.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const size_t n = size * count;
  // curl hands over one whole header line per call, so the blank line arrives alone, ended by CRLF
  // or a bare LF.
  const bool endOfHeaders =
      (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
  if (endOfHeaders) {
    const long status = ResponseCode(sink->handle);
    // Interim answers such as 100 end with a blank line too; they pass, and the final status is
    // judged at its own blank line.
    if (status >= 200 && status != 200) {
      sink->statusRejected = true;
      // Taking 0 bytes makes curl fail with a write error, the same code as a full buffer gives;
      // the flag tells the two apart.
      return 0;
    }
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  const size_t n = size * count;
  // With 20000 bytes held and 1000 offered, 479 are taken and the transfer stops. A reply of
  // exactly 20479 bytes fits and ends normally, with full still false.
  const size_t take = std::min(n, kReplyLimit - sink->held);
  std::memcpy(sink->buffer + sink->held, data, take);
  sink->held += take;
  if (take < n) {
    // Returning less than offered ends the transfer: the rest is never read.
    sink->full = true;
    return take;
  }
  return n;
}

ExchangeResult Fail(int code, std::string failure, long status = 0) {
  ExchangeResult r;
  r.code = code;
  r.failure = std::move(failure);
  r.status = status;
  return r;
}

}  // namespace

// Scopes nest: the previous one is remembered and comes back on destruction, so they must end in
// reverse order on the thread that made them.
ExchangeStopScope::ExchangeStopScope(std::stop_token stop, std::chrono::milliseconds grace)
    : stop_(std::move(stop)), grace_(grace), outer_(currentStop) {
  currentStop = this;
}

ExchangeStopScope::~ExchangeStopScope() {
  currentStop = outer_;
}

void SetExchangeLimits(const ExchangeLimits& limits) {
  connectTimeoutMs.store(limits.connectTimeout.count());
  stallSeconds.store(limits.stallTime.count());
  totalTimeMs.store(limits.totalTime.count());
}

ExchangeLimits GetExchangeLimits() {
  ExchangeLimits limits;
  limits.connectTimeout = std::chrono::milliseconds(connectTimeoutMs.load());
  limits.stallTime = std::chrono::seconds(stallSeconds.load());
  limits.totalTime = std::chrono::milliseconds(totalTimeMs.load());
  return limits;
}

ExchangeResult HttpGet(std::string_view server, std::string_view target) {
  GlobalInit();
  CurlEasy easy;
  CURL* h = easy.get();
  if (h == nullptr) return Fail(NET_OPEN_FAILED, "InternetOpen Failed");

  std::string url = "http://";
  url += server;
  url += ToWireTarget(target);

  // On the heap, which keeps the 20 KB buffer off the thread's stack.
  auto sink = std::make_unique<ReplySink>();
  sink->handle = h;
  CurlHeaders headers;
  // Nothing in between may answer from a cache: every reply must come from the server.
  const bool headersOk =
      headers.Append("Cache-Control: no-cache") && headers.Append("Pragma: no-cache");
  const ExchangeLimits limits = GetExchangeLimits();
  // A setting of 120 gives 120000 ms. Zero or a negative setting gives 0, which curl takes as no
  // overall limit.
  const long totalMs = limits.totalTime.count() > 0
                           ? static_cast<long>(limits.totalTime.count())
                           : 1000L * std::max(0, Client().RequestTimeLimit.load());

  // The chain stops at the first option that fails, and nothing is sent then. curl keeps only
  // pointers to the header list and the sink, so both must outlive the transfer. NOSIGNAL keeps
  // curl from using signals, which matters in a process with several threads.
  const bool setUp =
      headersOk && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_USERAGENT, "Velmorant Client") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(limits.connectTimeout.count())) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallTime.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HEADERDATA, sink.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, sink.get()) == CURLE_OK;
  if (!setUp) return Fail(NET_SEND_FAILED, "HttpSendRequest Failed");
  StopWatch watch;
  // curl calls the progress function only once NOPROGRESS is switched off.
  if (currentStop != nullptr) {
    watch.scope = currentStop;
    if (curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) != CURLE_OK)
      return Fail(NET_SEND_FAILED, "HttpSendRequest Failed");
  }

  const CURLcode rc = curl_easy_perform(h);
  const long status = ResponseCode(h);

  // Tested before rc, because a rejected status also surfaces as a write error.
  if (sink->statusRejected)
    return Fail(NET_HTTP_STATUS, "statuscode is " + std::to_string(status), status);
  // A write error with a full sink counts as success: the body is the first kReplyLimit bytes.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink->full)) {
    if (status != 200)
      return Fail(NET_HTTP_STATUS, "statuscode is " + std::to_string(status), status);
    ExchangeResult r;
    r.status = status;
    r.body.assign(sink->buffer, sink->held);
    return r;
  }
  switch (rc) {
    case CURLE_SEND_ERROR:
      return Fail(NET_SEND_FAILED, "HttpSendRequest Failed", status);
    case CURLE_URL_MALFORMAT:  // the target is always well-formed: the host name is not
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Fail(NET_CONNECT_FAILED, "InternetConnect Failed");
    case CURLE_OPERATION_TIMEDOUT: {
      // A connect time of 0 means the time-out struck before a connection existed; later time-outs
      // are sorted by status below.
      curl_off_t connected = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0) return Fail(NET_CONNECT_FAILED, "InternetConnect Failed");
      break;
    }
    default:
      break;
  }
  if (status == 0) {
    // Without a status, the bytes sent decide: none means the request never left, otherwise the
    // server stayed silent.
    long requestBytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
    if (requestBytes == 0) return Fail(NET_SEND_FAILED, "HttpSendRequest Failed");
    return Fail(NET_READ_FAILED, "HttpQueryInfo Failed");
  }
  if (status != 200)
    return Fail(NET_HTTP_STATUS, "statuscode is " + std::to_string(status), status);
  // The status was 200 but the body broke off; the part already held is dropped.
  return Fail(NET_READ_FAILED, "InternetReadFile Failed", status);
}

}  // namespace velmorant
