// The real client executable with no display: registration from the terminal against
// the reference server, the running client asked how it is doing and told to end,
// and a second start in the same session. Every file lies in private temporary
// directories; every process is started and ended by its own id.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "app/ChildProcess.h"
#include "fault/FaultHarness.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"

namespace velmorant::fault {
namespace {

using namespace std::chrono_literals;
using velmorant::testing::ChildProcess;
using velmorant::testing::Eventually;

struct Outcome {
  int exit = -1;
  std::string output;  // standard output and standard error together
};

// A value of config.ini; a missing one reads as the client's default would.
std::string StoredValue(const std::string& config, const char16_t* section, const char16_t* key,
                        const char16_t* fallback = u"noname") {
  IniFile ini;
  ini.Load(config);
  return Utf16ToUtf8(ini.GetString(section, key, fallback));
}

class HeadlessClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is missing";
    BecomeSubreaper();
    computation_.param = 0;
    computation_.width = WidthTakingAbout(6.0, computation_.start);
    computation_.units = 50;
    computation_.expireSeconds = 3600;
    std::filesystem::create_directories(root_ / "server");
    server_ = std::make_unique<ServerProcess>(root_ / "server", computation_);
    for (const char* sub : {"runtime", "config", "home"})
      std::filesystem::create_directories(root_ / ("session/" + std::string(sub)));
    std::filesystem::permissions(root_ / "session/runtime", std::filesystem::perms::owner_all);
  }

  // A client directory without a user, pointed at the server.
  std::string FreshClient(const std::string& name) {
    const std::string dir = root_ / name;
    CopyClientFiles(dir);
    WriteFile(dir + "/config.ini",
              "[System]\nServer=" + server_->address() + "\nAutorun=0\nLanguage=EN\n", 0600);
    return dir;
  }

  ChildProcess::Environment Session(bool offscreen = false) const {
    return {{"XDG_RUNTIME_DIR", root_ / "session/runtime"},
            {"XDG_CONFIG_HOME", root_ / "session/config"},
            {"HOME", root_ / "session/home"},
            // No display of any kind: the commands must not need one.
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", offscreen ? "offscreen" : ""}};
  }

  // The client on two processors, as it runs on machines with more than it serves.
  Outcome Run(const std::string& dir, std::vector<std::string> arguments, bool offscreen = false) {
    arguments.insert(arguments.begin(), dir + "/Velmorant GUI");
    arguments.insert(arguments.begin(),
                     {"/usr/bin/taskset", "-c", velmorant::testing::FirstProcessors(2)});
    const std::string out = root_ / ("run-" + std::to_string(++runs_) + ".out");
    ChildProcess child(arguments, out, dir, Session(offscreen));
    Outcome o;
    o.exit = child.WaitFor(60s).value_or(-1);
    o.output = ReadFile(out);
    return o;
  }

  TempDir root_{"vm-headless"};
  Computation computation_;
  std::unique_ptr<ServerProcess> server_;
  int runs_ = 0;
};

struct RegisterCase {
  const char* what;
  std::vector<std::string> arguments;  // after --register and --password-file
  bool serverUp;
  int exit;
  std::string outputPart;  // "{server}" stands for the server's address
  std::string storedName;  // config.ini's name afterwards
};

TEST_F(HeadlessClientTest, RegistrationFromTheTerminalTellsEachOutcome) {
  ASSERT_TRUE(RegisterUser(server_->port(), "taken", "other"));
  const RegisterCase cases[] = {
      {"new name",
       {"--name", "alice", "--email", "alice@example.org", "--country", "NZ"},
       true,
       0,
       "Registered the user alice with the server {server}",
       "alice"},
      {"taken name",
       {"--name", "taken", "--email", "t@example.org"},
       true,
       4,
       "the server {server} refused the user name taken",
       "noname"},
      {"name too short",
       {"--name", "ab", "--email", "a@example.org"},
       true,
       3,
       "The user name is too short",
       "noname"},
      {"existing user, server not asked",
       {"--existing", "--name", "bob"},
       false,
       0,
       "Stored the user bob for the server {server}",
       "bob"},
      {"server down",
       {"--name", "carol", "--email", "c@example.org"},
       false,
       5,
       "the server {server} could not be reached",
       "noname"},
  };
  const std::string passwordFile = root_ / "password";
  WriteFile(passwordFile, "s3cret\n", 0600);
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.serverUp && server_->Running()) server_->Stop();
    const std::string dir = FreshClient("client-" + std::to_string(runs_));
    std::vector<std::string> args{"--register", "--password-file", passwordFile};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    const Outcome o = Run(dir, args);
    EXPECT_EQ(o.exit, c.exit) << o.output;
    const std::string part =
        std::regex_replace(c.outputPart, std::regex("\\{server\\}"), server_->address());
    EXPECT_NE(o.output.find(part), std::string::npos) << o.output;
    const std::string config = dir + "/config.ini";
    EXPECT_EQ(StoredValue(config, u"User", u"Name"), c.storedName);
    if (c.storedName != "noname") {
      EXPECT_EQ(Utf16ToUtf8(DecodePassword(StoredValue(config, u"User", u"Password"))), "s3cret");
      EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // The password never reaches the output.
    EXPECT_EQ(o.output.find("s3cret"), std::string::npos);
  }
  server_->Start();
  const auto users = StoreView(server_->database()).Users();
  EXPECT_EQ(users.count("alice"), 1u);
  EXPECT_EQ(users.count("carol"), 0u);
  EXPECT_EQ(users.count("bob"), 0u);
}

// Everything the terminal shows until the child ends or `until` appears.
std::string ReadTerminal(int master, const std::string& until, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (until.empty() || text.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(master, buffer, sizeof(buffer));
    if (n <= 0) break;  // EIO once the child has closed the terminal
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST_F(HeadlessClientTest, PasswordIsTypedOnAPseudoTerminalWithoutEcho) {
  const struct {
    const char* name;
    const char* first;
    const char* second;
    int exit;
    const char* storedName;
  } cases[] = {
      {"dave", "pty-pass\n", "pty-pass\n", 0, "dave"},
      {"erin", "pty-pass\n", "other-pass\n", 3, "noname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshClient(std::string("pty-") + c.name);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (const auto& [name, value] : Session()) ::setenv(name.c_str(), value.c_str(), 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(125);
      const std::string gui = dir + "/Velmorant GUI";
      const std::string email = std::string(c.name) + "@example.org";
      ::execl(gui.c_str(), gui.c_str(), "--register", "--name", c.name, "--email", email.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string seen = ReadTerminal(master, "Password: ", 30s);
    ASSERT_NE(seen.find("Password: "), std::string::npos) << seen;
    ASSERT_EQ(::write(master, c.first, std::strlen(c.first)),
              static_cast<ssize_t>(std::strlen(c.first)));
    seen += ReadTerminal(master, "Repeat password: ", 30s);
    ASSERT_NE(seen.find("Repeat password: "), std::string::npos) << seen;
    ASSERT_EQ(::write(master, c.second, std::strlen(c.second)),
              static_cast<ssize_t>(std::strlen(c.second)));
    seen += ReadTerminal(master, "", 30s);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit) << seen;
    // Nothing typed came back: the echo was off.
    EXPECT_EQ(seen.find("pty-pass"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("other-pass"), std::string::npos) << seen;
    EXPECT_EQ(StoredValue(dir + "/config.ini", u"User", u"Name"), c.storedName);
    if (c.exit == 0)
      EXPECT_EQ(Utf16ToUtf8(DecodePassword(StoredValue(dir + "/config.ini", u"User", u"Password"))),
                "pty-pass");
    else
      EXPECT_NE(seen.find("The two passwords do not match"), std::string::npos) << seen;
  }
}

TEST_F(HeadlessClientTest, WithoutADisplayTheWindowStartSaysSoAndTheCommandsStillWork) {
  const std::string dir = FreshClient("no-display");
  const Outcome window = Run(dir, {"/hide"});
  EXPECT_EQ(window.exit, 10) << window.output;
  EXPECT_NE(window.output.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << window.output;
  EXPECT_EQ(window.output.find("Reinstalling"), std::string::npos) << window.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/GUILog.txt"));

  const Outcome help = Run(dir, {"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.output.find("--register"), std::string::npos);
  const Outcome version = Run(dir, {"--version"});
  EXPECT_EQ(version.exit, 0);
  EXPECT_NE(version.output.find("Velmorant GUI " VELMORANT_VERSION), std::string::npos)
      << version.output;
  const Outcome wrong = Run(dir, {"--stauts"});
  EXPECT_EQ(wrong.exit, 2);
  EXPECT_NE(wrong.output.find("unknown option --stauts"), std::string::npos);

  // Hidden on the offscreen platform without a user, nobody could answer the dialog;
  // "--hide" hides as "/hide" does.
  for (const char* hide : {"/hide", "--hide"}) {
    const Outcome unregistered = Run(dir, {hide}, true);
    EXPECT_EQ(unregistered.exit, 1) << hide << "\n" << unregistered.output;
    EXPECT_NE(unregistered.output.find("--register"), std::string::npos) << unregistered.output;
  }
}

TEST_F(HeadlessClientTest, RunningClientAnswersStatusRaisesOnASecondStartAndQuitsInOrder) {
  ASSERT_TRUE(RegisterUser(server_->port(), "frank", "pw"));
  const ClientDirectory dir(root_ / "running", server_->address(), Account{"frank", "pw"}, 2, 1);
  const std::string clientOut = root_ / "client.out";
  ChildProcess client(
      {"/usr/bin/taskset", "-c", velmorant::testing::FirstProcessors(2), dir.gui(), "/hide"},
      clientOut, dir.path(), Session(true));
  ASSERT_TRUE(client.Started());

  // Asked until a slot computes a unit: the status comes from the client itself.
  const std::regex processing("P[01]  Processing  enabled  unit (\\S+)  [0-9.]+%  used ");
  Outcome status;
  std::smatch unit;
  ASSERT_TRUE(WaitFor(
      [&] {
        status = Run(dir.path(), {"--status"});
        return status.exit == 0 && std::regex_search(status.output, unit, processing);
      },
      60s, 200ms))
      << status.output << dir.Diagnostics();
  const std::string unitId = unit[1];
  EXPECT_NE(status.output.find("Velmorant client running in " + dir.path()), std::string::npos);
  EXPECT_NE(status.output.find("User frank: credit "), std::string::npos) << status.output;

  // Without a desktop every log line also goes to standard error.
  const std::string firstLogLine =
      ReadFile(dir / "GUILog.txt").substr(0, ReadFile(dir / "GUILog.txt").find('\n'));
  ASSERT_FALSE(firstLogLine.empty());
  EXPECT_NE(ReadFile(clientOut).find(firstLogLine), std::string::npos);

  // A second start in the session asks the first to show itself and ends at once.
  const Outcome second = Run(dir.path(), {}, true);
  EXPECT_EQ(second.exit, 0) << second.output;
  EXPECT_TRUE(client.Running());

  // The running client would write its old account over a new one.
  WriteFile(root_ / "password", "pw\n", 0600);
  const Outcome takeOver = Run(dir.path(), {"--register", "--existing", "--name", "grace",
                                            "--password-file", root_ / "password"});
  EXPECT_EQ(takeOver.exit, 7) << takeOver.output;
  EXPECT_NE(takeOver.output.find("--quit"), std::string::npos) << takeOver.output;
  EXPECT_EQ(StoredValue(dir / "config.ini", u"User", u"Name"), "frank");

  // The user's pause from the terminal is the tray's pause: stored, and let go again.
  const Outcome pause = Run(dir.path(), {"--pause"});
  EXPECT_EQ(pause.exit, 0) << pause.output;
  EXPECT_TRUE(Eventually(
      [&] { return StoredValue(dir / "config.ini", u"Preferences", u"Paused") == "1"; }, 10s))
      << dir.Diagnostics();
  const Outcome resume = Run(dir.path(), {"--resume"});
  EXPECT_EQ(resume.exit, 0) << resume.output;
  EXPECT_TRUE(Eventually(
      [&] { return StoredValue(dir / "config.ini", u"Preferences", u"Paused") == "0"; }, 10s))
      << dir.Diagnostics();

  const Outcome quit = Run(dir.path(), {"--quit"});
  EXPECT_EQ(quit.exit, 0) << quit.output;
  EXPECT_NE(quit.output.find("has saved its work and ended"), std::string::npos) << quit.output;
  // --quit returned only once the client had gone, and it ended as "Exit" ends it.
  EXPECT_EQ(client.WaitFor(0ms), std::optional<int>(0));
  bool cached = false;
  for (const CacheRecord& r : ReadCacheFile(dir / "cache.txt").records)
    cached = cached || r.id == unitId;
  EXPECT_TRUE(cached) << dir.Diagnostics();
  EXPECT_FALSE(std::filesystem::exists(root_ / "session/runtime/velmorant.socket"));

  // Stopped: the same question is answered from config.ini and cache.txt.
  const Outcome stopped = Run(dir.path(), {"--status"});
  EXPECT_EQ(stopped.exit, 8) << stopped.output;
  EXPECT_NE(stopped.output.find("not running"), std::string::npos) << stopped.output;
  EXPECT_NE(stopped.output.find("Unit " + unitId), std::string::npos) << stopped.output;
  EXPECT_NE(stopped.output.find("User frank: credit "), std::string::npos) << stopped.output;
  const Outcome quitAgain = Run(dir.path(), {"--quit"});
  EXPECT_EQ(quitAgain.exit, 8) << quitAgain.output;
}

}  // namespace
}  // namespace velmorant::fault
