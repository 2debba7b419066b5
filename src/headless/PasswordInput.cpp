/*
 * Reads a password as one line, either from a file or from the controlling terminal. Both readers
 * fetch single bytes up to the newline, drop a carriage return before it and return either a
 * password or an error text. The terminal reader holds an EchoOff object around the prompt and the
 * typing, so that each way out of that block restores the settings.
 */
#include "headless/PasswordInput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"

namespace velmorant {

namespace {

// A password longer than this is no password the rules accept; reading stops there.
constexpr std::size_t kLongestLine = 4096;

void DropLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// write may take only part of the text, so the loop goes on from `done`; an interrupted call is
// simply repeated.
bool WriteText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Turns the echo off for its life and puts the terminal's settings back at its end.
class EchoOff {
 public:
  // `active_` becomes true only if the changed settings were applied, and the destructor restores
  // nothing otherwise.
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    // TCSAFLUSH also discards input not yet read, so keys pressed before the prompt, while echo
    // was on, do not become part of the password.
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) (void)::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  // A copy would put the settings back a second time, at the end of its own life.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool Active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

PasswordRead ReadPasswordFile(const std::string& path) {
  PasswordRead read;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    read.error = "cannot read the password file " + path + ": " + std::strerror(errno);
    return read;
  }
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd.Get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.error = "cannot read the password file " + path + ": " + std::strerror(errno);
      return read;
    }
    // The end of the file ends the line too, so an empty file yields an empty password and not an
    // error.
    if (n == 0 || c == '\n') break;
    if (line.size() >= kLongestLine) break;
    line.push_back(c);
  }
  DropLineEnd(line);
  read.password = std::move(line);
  return read;
}

PasswordRead ReadPasswordFromTerminal(const std::string& prompt) {
  PasswordRead read;
  // Opening the terminal itself works even when standard input or output is redirected.
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty || ::isatty(tty.Get()) == 0) {
    read.error = "no terminal to ask for the password: name a file with --password-file FILE";
    return read;
  }
  std::string line;
  {
    const EchoOff quiet(tty.Get());
    if (!quiet.Active()) {
      read.error = "cannot turn off the terminal's echo to ask for the password";
      return read;
    }
    if (!WriteText(tty.Get(), prompt)) {
      read.error = "cannot write to the terminal";
      return read;
    }
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(tty.Get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // End of input before a newline counts as no password, even if some characters were typed.
      if (n <= 0) {
        (void)WriteText(tty.Get(), "\n");
        read.error = "no password typed";
        return read;
      }
      if (c == '\n') break;
      // Characters past the limit are read but dropped, so the loop still runs to the newline.
      if (line.size() < kLongestLine) line.push_back(c);
    }
  }
  // The typed newline was not echoed either.
  (void)WriteText(tty.Get(), "\n");
  DropLineEnd(line);
  read.password = std::move(line);
  return read;
}

}  // namespace velmorant
