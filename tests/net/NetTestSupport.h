#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/LogRing.h"
#include "state/WindowBridge.h"

namespace velmorant::test {

// A real HTTP server on an ephemeral loopback port, serving every GET with `handler`.
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A plain TCP listener on an ephemeral loopback port. Connections are served one
// after another on the listener's own thread; `serve` returns true to keep a connection
// open until the listener ends. `wakeFd` turns readable when the listener is ending.
class SocketListener {
 public:
  using Serve = std::function<bool(int fd, int wakeFd)>;
  explicit SocketListener(Serve serve);
  ~SocketListener();
  SocketListener(const SocketListener&) = delete;
  SocketListener& operator=(const SocketListener&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Run();

  Serve serve_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// One scripted answer: an HTTP status and a body. An endless answer sends the body and
// then blanks until the client goes away.
struct Answer {
  int status = 200;
  std::string body;
  bool endless = false;
};

// A minimal HTTP/1.1 server that answers in script order (the last answer repeats) and
// records each request target exactly as it stood on the request line. (The HTTP
// library's server refuses a target with a second "?", which the client's requests
// carry.)
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Answer> script);
  std::string Address() const { return listener_.Address(); }
  std::vector<std::string> Targets() const;
  std::vector<std::string> UserAgents() const;
  int Requests() const;
  // True once the client closed a connection while an endless body was being sent.
  bool ClientLeft() const { return clientLeft_.load(); }
  // Changes the answers from now on (the next request takes the first of them).
  void Script(std::vector<Answer> script);

 private:
  bool Serve(int fd, int wakeFd);

  mutable std::mutex mutex_;
  std::vector<Answer> script_;
  std::size_t next_ = 0;
  std::vector<std::string> targets_;
  std::vector<std::string> agents_;
  std::atomic<bool> clientLeft_{false};
  SocketListener listener_;  // last: it must stop before the fields it uses go
};

// A listener that misbehaves on purpose, for transport failures.
class RawServer {
 public:
  enum class Behaviour {
    Stall,              // reads the request and never answers
    CloseAfterRequest,  // reads the request and closes
    ShortBody,          // status 200 with a length of 100 and 10 bytes, then closes
    Drip,               // a whole download reply, one byte every 150 ms
  };
  explicit RawServer(Behaviour behaviour);
  std::string Address() const { return listener_.Address(); }

 private:
  SocketListener listener_;
};

// A loopback address on which nothing listens.
std::string RefusingAddress();

// Records what worker threads ask of the window.
class RecordingBridge : public WindowBridge {
 public:
  struct Balloon {
    std::u16string text;
    int kind;
  };
  struct Timer {
    int slot, id, ms;
  };
  bool ShowBalloon(std::u16string_view text, int iconKind) override;
  [[noreturn]] void QuitTooOldVersion() override;
  void RefreshUserPage() override;
  bool ArmProcessorTimer(int slot, int timerId, int milliseconds) override;

  int Refreshes() const { return refreshes_.load(); }
  // From now on every refresh fails with an exception, as a broken window would.
  void FailRefreshes(bool fail) { failRefreshes_ = fail; }
  std::vector<Balloon> Balloons() const;
  std::vector<Timer> Timers() const;

 private:
  std::atomic<int> refreshes_{0};
  std::atomic<bool> failRefreshes_{false};
  mutable std::mutex mutex_;
  std::vector<Balloon> balloons_;
  std::vector<Timer> timers_;
};

// The log ring's entries, oldest first.
std::vector<LogEntry> LogEntries();
// Entries of `level` whose text ends with the channel's tag followed by the text of
// `key` (with no language loaded both are "?key?").
int CountLogged(int level, std::u16string_view channelKey, std::u16string_view key);
// Any entry that holds `text`.
bool LogHolds(std::u16string_view text);

// A fresh client state with an account, device facts, the default request heads and a
// private directory for cache.txt and GUILog.txt.
class ClientSetup {
 public:
  explicit ClientSetup(const std::string& server);
  ~ClientSetup();
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace velmorant::test
