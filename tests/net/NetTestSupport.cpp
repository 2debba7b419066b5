/*
 * Gives the network tests loopback servers, a bridge that records window calls, queries on the log
 * ring and a prepared client state. The raw-socket servers share one path: SocketListener's thread
 * accepts a connection, hands it to a serve callback, then closes or holds it according to the
 * result. ScriptedServer and RawServer supply that callback; both take the request in with
 * ReadRequest and send what they answer through SendAll. An eventfd travels along as wakeFd, so a
 * destructor can interrupt a wait in Run or SendAll. Recorded data crosses from server or worker
 * threads to the test, so its containers are touched only under a mutex.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant::test {

namespace {

// Loopback requests must never go through a proxy of the machine's environment.
const bool kDirect = [] {
  // The last argument replaces a value already set. Both spellings are needed because HTTP clients
  // differ in which one they read.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return true;
}();

// Only binds; the caller decides whether to listen, which lets RefusingAddress share this. Port 0
// makes the kernel pick a free port, and getsockname reads back which one it was. The caller owns
// the returned descriptor.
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
std::string ReadRequest(int fd) {
  std::string seen;
  char buf[4096];
  while (seen.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative value an error or the receive timeout; either way
    // the caller gets the partial text, possibly empty.
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

// Sends until done, the peer goes away (false) or the listener ends (false).
bool SendAll(int fd, int wakeFd, std::string_view data) {
  while (!data.empty()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    // The 100 ms timeout just starts another round; a poll error counts as failure.
    if (::poll(fds, 2, 100) < 0) return false;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents == 0) continue;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // kill the test process. MSG_DONTWAIT keeps a full socket buffer from blocking here, where
    // wakeFd could not be noticed.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Searching for a line break first skips the request line. The match is case-sensitive and wants a
// colon and one space: "User-Agent: x/1" yields "x/1". A header that is absent yields an empty
// string.
std::string HeaderValue(const std::string& head, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (head.compare(pos, name.size(), name) == 0 &&
        head.compare(pos + name.size(), 2, ": ") == 0) {
      const std::size_t start = pos + name.size() + 2;
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return {};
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
  // Stop comes before join, which would otherwise wait forever on the accept loop.
  server_.stop();
  thread_.join();
}

SocketListener::SocketListener(Serve serve) : serve_(std::move(serve)) {
  (void)kDirect;
  listenFd_ = ListenOnEphemeralPort(port_);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (::listen(listenFd_, 16) != 0 || wakeFd_ < 0) throw std::runtime_error("listen");
  // Started last, because Run uses both descriptors and serve_ at once.
  thread_ = std::thread([this] { Run(); });
}

SocketListener::~SocketListener() {
  // An eventfd stays readable while its counter is above zero, and nothing here reads it back. One
  // write therefore ends every later poll on wakeFd, in Run as well as in a serve callback. The
  // descriptors are closed only after the join, since the thread still uses them until then.
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
  ::close(listenFd_);
}

void SocketListener::Run() {
  std::vector<int> held;  // connections kept open until the end
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so that ending wins over connections still in the backlog.
    if (fds[1].revents != 0) break;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The limit applies to each recv call, so it is also how long the destructor may wait on a
    // client that connected and sent nothing.
    timeval limit{5, 0};  // a silent client never blocks the listener for good
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (serve_(fd, wakeFd_))
      held.push_back(fd);
    else
      ::close(fd);
  }
  for (int fd : held) ::close(fd);
}

// The listener's thread may call Serve as soon as listener_ is constructed, so the fields Serve
// uses must be declared before it.
ScriptedServer::ScriptedServer(std::vector<Answer> script)
    : script_(std::move(script)),
      listener_([this](int fd, int wakeFd) { return Serve(fd, wakeFd); }) {}

bool ScriptedServer::Serve(int fd, int wakeFd) {
  const std::string head = ReadRequest(fd);
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  // Without two spaces there is no target to cut out; the connection is closed unrecorded and uses
  // up no answer.
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    // With two answers the requests get indices 0, 1, 1, 1. The empty case is split off because
    // size() - 1 would wrap around.
    answer = script_.empty() ? Answer{500, ""} : script_[std::min(next_, script_.size() - 1)];
    ++next_;
    // Recorded before the answer is sent, so a client holding its response is already counted.
    // Target and agent are added under one lock and keep matching indices.
    targets_.push_back(head.substr(sp1 + 1, sp2 - sp1 - 1));
    agents_.push_back(HeaderValue(head, "User-Agent"));
  }
  std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
  // Without a length the body ends only when the connection closes, so the client cannot tell that
  // an endless answer is complete.
  if (!answer.endless) response += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  response += "Connection: close\r\n\r\n" + answer.body;
  if (!SendAll(fd, wakeFd, response)) return false;
  if (!answer.endless) return false;
  const std::string blanks(4096, ' ');
  // Bounds the endless body at 100000 times 4096 bytes, about 410 MB.
  for (int i = 0; i < 100000; ++i) {
    if (!SendAll(fd, wakeFd, blanks)) {
      clientLeft_ = true;
      return false;
    }
  }
  return false;
}

void ScriptedServer::Script(std::vector<Answer> script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
  // Only the script position restarts; recorded targets and agents stay, so Requests() keeps
  // counting across scripts.
  next_ = 0;
}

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

RawServer::RawServer(Behaviour behaviour)
    : listener_([behaviour](int fd, int wakeFd) {
        ReadRequest(fd);
        switch (behaviour) {
          case Behaviour::Stall:
            // True makes the listener hold the socket open, so the client sees silence rather than
            // a close.
            return true;
          case Behaviour::CloseAfterRequest:
            return false;
          case Behaviour::ShortBody:
            SendAll(fd, wakeFd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
            return false;
          case Behaviour::Drip: {
            const std::string body = "VELMORANT_ISAPI_DOWNLOAD\n0\n0\nwu\n1\n2\n3\n4\n5\n";
            if (!SendAll(fd, wakeFd,
                         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n"))
              return false;
            for (char c : body) {
              // The poll doubles as the delay: 0 means 150 ms passed without a wake. The 42-byte
              // body thus takes about 6.3 s, though no gap between bytes is long, which separates
              // a limit on the whole transfer from one on a single read.
              pollfd wake{wakeFd, POLLIN, 0};
              if (::poll(&wake, 1, 150) != 0) return false;  // the listener is ending
              if (!SendAll(fd, wakeFd, std::string(1, c))) return false;
            }
            return false;
          }
        }
        return false;
      }) {}

std::string RefusingAddress() {
  int port = 0;
  const int fd = ListenOnEphemeralPort(port);
  ::close(fd);  // bound once, never listened on: connecting is refused
  return "127.0.0.1:" + std::to_string(port);
}

bool RecordingBridge::ShowBalloon(std::u16string_view text, int iconKind) {
  std::lock_guard lock(mutex_);
  // Copies the text, because a view need not outlive the call.
  balloons_.push_back({std::u16string(text), iconKind});
  return true;
}

void RecordingBridge::QuitTooOldVersion() {
  // Ends the process at once, without unwinding or exit handlers. A parent sees only the low eight
  // bits of the status: 999 becomes 231.
  _exit(999);
}

void RecordingBridge::RefreshUserPage() {
  // Counted before the possible throw, so failed refreshes show up in Refreshes() too.
  refreshes_.fetch_add(1);
  if (failRefreshes_) throw std::runtime_error("window gone");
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
  // LogWritten counts all entries ever written, not the ones held. With a ring of 4 and 6 written,
  // i runs from 2 to 5 and reads slots 2, 3, 0, 1, oldest first.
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
  // A writable array, since mkdtemp replaces the X characters in place with the name it created.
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
  // The overload taking an error_code reports failure there instead of throwing, which from a
  // destructor would end the test run.
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace velmorant::test
