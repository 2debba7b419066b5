#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "app/ClientState.h"
#include "platform/TextCodec.h"

namespace velmorant::test {

namespace {

// Loopback requests must never go through a proxy of the machine's environment.
const bool kDirect = [] {
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return true;
}();

int ListenOnEphemeralPort(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads until the blank line that ends the request's headers (or the peer goes).
void ReadRequest(int fd) {
  std::string seen;
  char buf[4096];
  while (seen.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    seen.append(buf, static_cast<std::size_t>(n));
  }
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) {
  (void)kDirect;
  server_.Get(".*", [handler = std::move(handler)](const httplib::Request& req,
                                                   httplib::Response& res) { handler(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no loopback port");
  // Bound and listening already: connections wait in the backlog until the loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
  server_.stop();
  thread_.join();
}

ScriptedServer::ScriptedServer(std::vector<Answer> script)
    : script_(std::move(script)),
      server_([this](const httplib::Request& req, httplib::Response& res) {
        Answer answer;
        {
          std::lock_guard lock(mutex_);
          const std::size_t i = std::min(targets_.size(), script_.size() - 1);
          answer = script_[i];
          targets_.push_back(req.target);
          agents_.push_back(req.get_header_value("User-Agent"));
        }
        res.status = answer.status;
        res.set_content(answer.body, "text/plain");
      }) {}

std::vector<std::string> ScriptedServer::Targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<std::string> ScriptedServer::UserAgents() const {
  std::lock_guard lock(mutex_);
  return agents_;
}

int ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(targets_.size());
}

RawServer::RawServer(Behaviour behaviour) : behaviour_(behaviour) {
  listenFd_ = ListenOnEphemeralPort(port_);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (::listen(listenFd_, 8) != 0 || wakeFd_ < 0) throw std::runtime_error("listen");
  thread_ = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
  ::close(listenFd_);
}

void RawServer::Run() {
  std::vector<int> held;  // stalled connections stay open until the end
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReadRequest(fd);
    switch (behaviour_) {
      case Behaviour::Stall:
        held.push_back(fd);
        continue;
      case Behaviour::CloseAfterRequest:
        break;
      case Behaviour::ShortBody:
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        break;
    }
    ::close(fd);
  }
  for (int fd : held) ::close(fd);
}

std::string RefusingAddress() {
  int port = 0;
  const int fd = ListenOnEphemeralPort(port);
  ::close(fd);  // bound once, never listened on: connecting is refused
  return "127.0.0.1:" + std::to_string(port);
}

bool RecordingBridge::ShowBalloon(std::u16string_view text, int iconKind) {
  std::lock_guard lock(mutex_);
  balloons_.push_back({std::u16string(text), iconKind});
  return true;
}

void RecordingBridge::QuitTooOldVersion() {
  _exit(999);
}

void RecordingBridge::RefreshUserPage() {
  refreshes_.fetch_add(1);
}

bool RecordingBridge::ArmProcessorTimer(int slot, int timerId, int milliseconds) {
  std::lock_guard lock(mutex_);
  timers_.push_back({slot, timerId, milliseconds});
  return true;
}

std::vector<RecordingBridge::Balloon> RecordingBridge::Balloons() const {
  std::lock_guard lock(mutex_);
  return balloons_;
}

std::vector<RecordingBridge::Timer> RecordingBridge::Timers() const {
  std::lock_guard lock(mutex_);
  return timers_;
}

std::vector<LogEntry> LogEntries() {
  ClientState& client = Client();
  std::lock_guard lock(client.LogLock);
  const int written = client.LogRing.LogWritten.load();
  const int first = written > kLogRingSize ? written - kLogRingSize : 0;
  std::vector<LogEntry> out;
  for (int i = first; i < written; ++i) out.push_back(client.LogRing.entries[i % kLogRingSize]);
  return out;
}

int CountLogged(int level, std::u16string_view channelKey, std::u16string_view key) {
  std::u16string tail = u"?";
  tail.append(channelKey).append(u"??").append(key).append(u"?");
  int n = 0;
  for (const LogEntry& e : LogEntries()) {
    if (e.level == level && e.text.size() >= tail.size() &&
        e.text.compare(e.text.size() - tail.size(), tail.size(), tail) == 0)
      ++n;
  }
  return n;
}

bool LogHolds(std::u16string_view text) {
  for (const LogEntry& e : LogEntries()) {
    if (e.text.find(text) != std::u16string::npos) return true;
  }
  return false;
}

ClientSetup::ClientSetup(const std::string& server) {
  ResetClientStateForTests();
  char pattern[] = "/tmp/vm-net-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  ClientState& c = Client();
  c.exepath.Set(Utf8ToUtf16(dir_.string()));
  c.CachePath.Set(Utf8ToUtf16((dir_ / "cache.txt").string()));
  c.Server.Set(Utf8ToUtf16(server));
  c.URL_AddUser.Set(u"/isapi/interfacev4.dll?adduser");
  c.URL_Download.Set(u"/isapi/interfacev4.dll?downloadwu");
  c.URL_Upload.Set(u"/isapi/interfacev4.dll?uploadwu");
  c.Name.Set(u"ann");
  c.Password.Set(u"s3cret");
  c.DeviceInfo.ProcessorCount = 2;
  c.DeviceInfo.cpustr = "Test CPU";
  c.DeviceInfo.deviceid = 1234567890123;
  c.DeviceInfo.freq = 2400;
  c.Ballon = true;
}

ClientSetup::~ClientSetup() {
  SetWindowBridge(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace velmorant::test
