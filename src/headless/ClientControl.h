#pragma once

#include <string>

namespace velmorant {

// How a command that arrives on the local socket ended.
enum class ControlResult { Done, NotSupported, Refused };

struct ControlAnswer {
  ControlResult result = ControlResult::NotSupported;
  std::string text;  // one line for the person who asked
};

// What the running application does for the commands of later starts. The local
// socket's thread calls these; each must return promptly and never wait for the
// window thread (hand the work to it and answer at once), so that the window can
// end while a command is being answered.
class ClientControl {
 public:
  virtual ~ClientControl() = default;
  // Brings the window to the front (a second start in the same session).
  virtual ControlAnswer ShowWindow() = 0;
  // The orderly end, as "Exit" in the tray menu.
  virtual ControlAnswer Quit() = 0;
  // Computing held and let go again; a client without a pause says so.
  virtual ControlAnswer Pause() { return {ControlResult::NotSupported, "not supported"}; }
  virtual ControlAnswer Resume() { return {ControlResult::NotSupported, "not supported"}; }
};

}  // namespace velmorant
