#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "headless/ClientControl.h"
#include "platform/LocalSocket.h"

namespace velmorant {

// The words on the local socket: the asking side writes one command line, the
// running client writes back its answer and closes. The answer's first line is
// "<result> <process id> <client directory>", with <result> one of "ok",
// "unsupported", "refused" or "starting"; the rest is text for the person asking.
namespace control_words {
inline constexpr char kShow[] = "show";
inline constexpr char kStatus[] = "status";
inline constexpr char kQuit[] = "quit";
inline constexpr char kPause[] = "pause";
inline constexpr char kResume[] = "resume";
}  // namespace control_words

// An answer taken apart.
struct ParsedControlAnswer {
  std::string result;
  long pid = 0;
  std::string directory;
  std::string body;
};
std::optional<ParsedControlAnswer> ParseControlAnswer(const std::string& answer);

// The running client's end of the local socket: a thread that answers one command
// at a time. "status" is answered from the client record; the other commands go to
// the installed ClientControl ("starting" while none is installed).
class ControlServer {
 public:
  // `socketPath` empty: nothing is served. `mayListen` says when this process owns
  // the session (its session lock is held); it is asked until it says yes, so that a
  // successor started with "/nomutex" takes the socket over once its predecessor has
  // gone.
  ControlServer(std::string socketPath, std::string directory, std::function<bool()> mayListen);
  // Stops the thread and removes the socket.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Null uninstalls; returns once no call into the previous control is under way.
  void Install(ClientControl* control);

  bool Listening() const;

 private:
  void Serve(std::stop_token stop);
  std::string Answer(const std::string& command);

  const std::string socketPath_;
  const std::string directory_;
  std::function<bool()> mayListen_;
  mutable std::mutex mutex_;  // guards control_ and the calls into it, and listening_
  ClientControl* control_ = nullptr;
  bool listening_ = false;
  std::jthread thread_;  // last: stopped and joined before the members above go
};

}  // namespace velmorant
