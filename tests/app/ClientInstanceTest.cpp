// The single-instance rule with the real client executable, each client a process of
// its own on the offscreen platform, confined to two processors.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ChildProcess.h"
#include "TempDir.h"

using std::chrono::seconds;
using velmorant::testing::ChildProcess;
using velmorant::testing::Eventually;
using velmorant::testing::FirstProcessors;
using velmorant::testing::LockHolder;
using velmorant::testing::ReadText;
using velmorant::testing::TempDir;
using velmorant::testing::WriteText;

namespace fs = std::filesystem;

namespace {

constexpr char kTaskset[] = "/usr/bin/taskset";
constexpr char kDirectoryLock[] = ".VELMORANT.lock";
constexpr char kSessionLock[] = "VELMORANTISRUNNING.lock";

// Every file of a directory with its content. The running client's own log keeps
// growing while it runs, so only its presence counts.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string& content = files[entry.path().string()];
    if (entry.path().filename() == "GUILog.txt")
      content = "<log>";
    else
      content = entry.is_regular_file() ? ReadText(entry.path()) : "<dir>";
  }
  return files;
}

class ClientInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kTaskset, X_OK) != 0) GTEST_SKIP() << "taskset is missing";
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "config");
  }

  // A client directory: the executable, the language texts and a registered user, so
  // that a client started there goes on to its main window.
  std::string MakeClientDirectory(const std::string& name) {
    const std::string dir = root_ / name;
    fs::create_directories(dir);
    fs::copy_file(VELMORANT_GUI, dir + "/Velmorant GUI");
    fs::copy_file(VELMORANT_BIN_DIR "/language.ini", dir + "/language.ini");
    WriteText(dir + "/config.ini", "[System]\nServer=127.0.0.1:1\n[User]\nName=tester\n");
    return dir;
  }

  std::string MakeSession(const std::string& name) {
    const std::string dir = root_ / name;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    return dir;
  }

  std::unique_ptr<ChildProcess> Start(const std::string& dir, const std::string& session,
                                      std::vector<std::string> arguments = {}) {
    std::vector<std::string> argv{kTaskset, "-c", FirstProcessors(2), dir + "/Velmorant GUI"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string out = root_ / ("client" + std::to_string(++started_) + ".out");
    auto client = std::make_unique<ChildProcess>(
        argv, out, dir,
        ChildProcess::Environment{{"XDG_RUNTIME_DIR", session},
                                  {"XDG_CONFIG_HOME", root_ / "config"},
                                  {"HOME", root_ / "home"},
                                  {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_TRUE(client->Started());
    outputs_[client.get()] = out;
    return client;
  }

  // Waits until `client` holds both locks, the sign that it passed the instance tests.
  bool HoldsBothLocks(ChildProcess& client, const std::string& dir, const std::string& session) {
    return Eventually(
        [&] {
          return LockHolder(dir + "/" + kDirectoryLock) == client.pid() &&
                 LockHolder(session + "/" + kSessionLock) == client.pid();
        },
        seconds(20));
  }

  // A refused client ends by itself, at once and without a word.
  void ExpectRefused(ChildProcess& client) {
    EXPECT_EQ(client.WaitFor(seconds(20)), 0);
    EXPECT_EQ(ReadText(outputs_[&client]), "");
  }

  // A client that passed the instance tests is still running once its start-up, with
  // its second of clock measurement, is over.
  void ExpectRunning(ChildProcess& client) { EXPECT_FALSE(client.WaitFor(seconds(3)).has_value()); }

  TempDir root_;
  int started_ = 0;
  std::map<ChildProcess*, std::string> outputs_;
};

TEST_F(ClientInstanceTest, SecondClientFromTheSameDirectoryEndsSilentlyAndWritesNothing) {
  const std::string dir = MakeClientDirectory("client");
  const std::string session = MakeSession("session");
  auto first = Start(dir, session);
  ASSERT_TRUE(HoldsBothLocks(*first, dir, session));
  ExpectRunning(*first);
  const auto before = Snapshot(dir);
  const auto configBefore = Snapshot(root_ / "config");

  auto second = Start(dir, session);
  ExpectRefused(*second);

  EXPECT_EQ(Snapshot(dir), before);
  EXPECT_EQ(Snapshot(root_ / "config"), configBefore);
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(LockHolder(dir + "/" + kDirectoryLock), first->pid());
}

TEST_F(ClientInstanceTest, RefusedPerDirectoryAndPerSession) {
  const std::string dir = MakeClientDirectory("client");
  const std::string otherDir = MakeClientDirectory("other client");
  const std::string session = MakeSession("session");
  const std::string otherSession = MakeSession("other session");
  auto first = Start(dir, session);
  ASSERT_TRUE(HoldsBothLocks(*first, dir, session));

  const struct {
    const char* what;
    std::string dir;
    std::string session;
    bool runs;
  } cases[] = {
      {"same directory, other session", dir, otherSession, false},
      {"other directory, same session", otherDir, session, false},
      {"other directory, other session", otherDir, otherSession, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto second = Start(c.dir, c.session);
    if (c.runs) {
      EXPECT_TRUE(HoldsBothLocks(*second, c.dir, c.session));
      ExpectRunning(*second);
    } else {
      ExpectRefused(*second);
    }
  }
  EXPECT_TRUE(first->Running());
}

TEST_F(ClientInstanceTest, NomutexSuccessorRunsThenRefusesAThirdClient) {
  const std::string dir = MakeClientDirectory("client");
  const std::string otherDir = MakeClientDirectory("other client");
  const std::string session = MakeSession("session");
  auto first = Start(dir, session);
  ASSERT_TRUE(HoldsBothLocks(*first, dir, session));

  auto successor = Start(dir, session, {"/nomutex"});
  ExpectRunning(*successor);
  EXPECT_EQ(LockHolder(dir + "/" + kDirectoryLock), first->pid());

  first->Kill(SIGKILL);
  ASSERT_TRUE(first->WaitFor(seconds(20)).has_value());
  ASSERT_TRUE(HoldsBothLocks(*successor, dir, session));

  auto third = Start(dir, session);
  ExpectRefused(*third);
  auto fromElsewhere = Start(otherDir, session);
  ExpectRefused(*fromElsewhere);
  EXPECT_TRUE(successor->Running());
}

}  // namespace
