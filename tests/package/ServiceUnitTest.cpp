// The systemd user unit written beside the installed client: what it runs, how it is
// stopped and restarted, and systemd's own verdict on it where systemd is present.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/TempDir.h"

namespace {

namespace fs = std::filesystem;
using velmorant::testing::ReadText;
using velmorant::testing::TempDir;

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CommandResult {
  int exitCode = -1;
  std::string output;
};

CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string UnitValue(const std::string& unit, const std::string& key) {
  std::istringstream lines(unit);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// A path as systemd reads it: "%%" is "%", and inside quotes a backslash escapes the
// next character. (A program's path is not searched for variables.)
std::string Unescaped(const std::string& text, bool quoted) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (quoted && text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// The client's install directory is a setting of the build, read from its cache.
std::string ClientDirName() {
  std::istringstream lines(ReadText(fs::path(VELMORANT_BUILD_DIR) / "CMakeCache.txt"));
  std::string line;
  const std::string key = "VELMORANT_INSTALL_CLIENT_DIR:";
  while (std::getline(lines, line))
    if (line.rfind(key, 0) == 0 && line.find('=') != std::string::npos)
      return line.substr(line.find('=') + 1);
  return {};
}

class ServiceUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandResult install =
        RunShell(Quote(VELMORANT_CMAKE_COMMAND) + " --install " + Quote(VELMORANT_BUILD_DIR) +
                 " --prefix " + Quote(prefix_) + " --component client");
    ASSERT_EQ(install.exitCode, 0) << install.output;
    ASSERT_FALSE(ClientDirName().empty());
    unitPath_ = prefix_ + "/" + ClientDirName() + "/velmorant.service";
    ASSERT_TRUE(fs::exists(unitPath_)) << install.output;
    unit_ = ReadText(unitPath_);
  }

  TempDir root_{"vm-service"};
  // A blank, a dollar and a percent sign: each needs its own escape in a unit file.
  std::string prefix_ = root_.path() + "/my d$r 100%";
  std::string unitPath_;
  std::string unit_;
};

TEST_F(ServiceUnitTest, RunsTheInstalledClientHiddenOffscreenAndStopsItInOrder) {
  const std::string clientDir = fs::weakly_canonical(prefix_ + "/" + ClientDirName());
  const std::string exec = UnitValue(unit_, "ExecStart");
  ASSERT_EQ(exec.front(), '"') << exec;
  const auto close = exec.find("\" ", 1);
  ASSERT_NE(close, std::string::npos) << exec;
  const std::string program = Unescaped(exec.substr(1, close - 1), true);
  EXPECT_EQ(program, clientDir + "/Velmorant GUI");
  EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program;
  EXPECT_EQ(exec.substr(close + 2), "/hide");
  EXPECT_EQ(Unescaped(UnitValue(unit_, "WorkingDirectory"), false), clientDir);
  EXPECT_EQ(UnitValue(unit_, "Environment"), "QT_QPA_PLATFORM=offscreen");
  EXPECT_EQ(UnitValue(unit_, "Restart"), "on-failure");
  EXPECT_EQ(UnitValue(unit_, "KillSignal"), "SIGTERM");
  // SIGTERM reaches the client alone; its slaves end once it has gone.
  EXPECT_EQ(UnitValue(unit_, "KillMode"), "mixed");
  EXPECT_EQ(UnitValue(unit_, "WantedBy"), "default.target");
}

TEST_F(ServiceUnitTest, SystemdAcceptsTheUnitWithoutAWarning) {
  const CommandResult where = RunShell("command -v systemd-analyze");
  if (where.exitCode != 0) GTEST_SKIP() << "systemd-analyze is missing";
  // The user manager's checks need a runtime directory of their own.
  const std::string runtime = root_.path() + "/runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const CommandResult verify = RunShell("XDG_RUNTIME_DIR=" + Quote(runtime) +
                                        " systemd-analyze --user verify " + Quote(unitPath_));
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  EXPECT_EQ(verify.output, "");
}

}  // namespace
