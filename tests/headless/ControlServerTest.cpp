// The running client's end of the local socket, served on its own thread while test
// threads ask, as later starts of the client do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/ChildProcess.h"
#include "headless/ControlServer.h"
#include "platform/LocalSocket.h"
#include "state/ClientState.h"

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using velmorant::testing::Eventually;
using velmorant::testing::ThreadSleeps;

// Counts the calls and answers as a client without a pause would.
class CountingControl : public ClientControl {
 public:
  ControlAnswer ShowWindow() override {
    ++shows;
    // The text carries no line end; the asker receives "shown\n" as the body.
    return {ControlResult::Done, "shown"};
  }
  ControlAnswer Quit() override {
    ++quits;
    return {ControlResult::Done, "ending"};
  }
  // Atomic because the calls arrive on the serving thread while the test thread reads the counts.
  std::atomic<int> shows{0};
  std::atomic<int> quits{0};
};

// Gives each test a fresh client state and a socket in a directory of its own. The servers are
// locals of the test bodies, so they are gone before TearDown removes the directory.
class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    // One processor and a known name make the status text predictable: it has a line for P0 and
    // one for alice.
    Client().DeviceInfo.ProcessorCount = 1;
    Client().Name.Set(u"alice");
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/vm-control-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = dir_ + "/velmorant.socket";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ResetClientStateForTests();
  }

  // Returns nullopt both when nobody answers within 5 s and when the answer cannot be parsed; the
  // tests need not tell the two apart.
  std::optional<ParsedControlAnswer> Ask(const char* command) {
    const auto answer = LocalRequest(socket_, command, 5s);
    if (!answer) return std::nullopt;
    return ParseControlAnswer(*answer);
  }

  std::string dir_;
  std::string socket_;
};

TEST_F(ControlServerTest, CommandsReachTheInstalledControl) {
  ControlServer server(socket_, "/opt/Velmorant", [] { return true; });
  ASSERT_TRUE(Eventually([&] { return server.Listening(); }, 5s));
  CountingControl control;
  server.Install(&control);

  // CountingControl does not override pause and resume, so these two rows show the answer of the
  // base class. The last row is a word that no command has.
  const struct {
    const char* command;
    const char* result;
    const char* body;
  } cases[] = {
      {control_words::kShow, "ok", "shown\n"},
      {control_words::kQuit, "ok", "ending\n"},
      {control_words::kPause, "unsupported", "not supported\n"},
      {control_words::kResume, "unsupported", "not supported\n"},
      {"format disk", "refused", "unknown command\n"},
  };
  for (const auto& c : cases) {
    const auto answer = Ask(c.command);
    ASSERT_TRUE(answer.has_value()) << c.command;
    EXPECT_EQ(answer->result, c.result) << c.command;
    // The server runs inside the test process, so the pid it reports is the test's own.
    EXPECT_EQ(answer->pid, static_cast<long>(::getpid()));
    EXPECT_EQ(answer->directory, "/opt/Velmorant");
    EXPECT_EQ(answer->body, c.body) << c.command;
  }
  // Exactly one call each: the other three requests reached neither method.
  EXPECT_EQ(control.shows.load(), 1);
  EXPECT_EQ(control.quits.load(), 1);
  // The control is declared after the server and so is destroyed first; without this the server
  // would keep a pointer to a dead object.
  server.Install(nullptr);
}

TEST_F(ControlServerTest, StatusNeedsNoControlAndOthersWaitForOne) {
  ControlServer server(socket_, "/opt/Velmorant", [] { return true; });
  ASSERT_TRUE(Eventually([&] { return server.Listening(); }, 5s));
  const auto status = Ask(control_words::kStatus);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->result, "ok");
  EXPECT_NE(status->body.find("P0  Uninitialized"), std::string::npos) << status->body;
  EXPECT_NE(status->body.find("User alice: credit 0"), std::string::npos) << status->body;
  // No control was installed, so a command that needs one is answered with "starting" and not left
  // hanging.
  const auto show = Ask(control_words::kShow);
  ASSERT_TRUE(show.has_value());
  EXPECT_EQ(show->result, "starting");
}

TEST_F(ControlServerTest, ListensOnlyOnceTheSessionIsItsOwn) {
  // Declared before the server, whose thread reads it through the captured reference until the
  // server is destroyed.
  std::atomic<bool> owned{false};
  ControlServer server(socket_, "/opt/Velmorant", [&] { return owned.load(); });
  std::this_thread::sleep_for(200ms);  // a look or more at the session meanwhile
  EXPECT_FALSE(server.Listening());
  EXPECT_FALSE(Ask(control_words::kStatus).has_value());
  owned = true;
  ASSERT_TRUE(Eventually([&] { return server.Listening(); }, 5s));
  EXPECT_TRUE(Ask(control_words::kStatus).has_value());
}

TEST_F(ControlServerTest, AnIdleServerSleepsUntilAskedOrStopped) {
  std::atomic<pid_t> serving{0};
  // Held by pointer so that the test can destroy the server at a chosen point and look at the
  // socket afterwards.
  auto server = std::make_unique<ControlServer>(socket_, "/opt/Velmorant", [&] {
    serving = static_cast<pid_t>(::gettid());  // asked on the serving thread
    return true;
  });
  ASSERT_TRUE(Eventually([&] { return server->Listening(); }, 5s));
  ASSERT_NE(serving.load(), 0);
  ASSERT_TRUE(Ask(control_words::kStatus).has_value());  // it waits for the next peer now

  // A second of nobody asking: a poll with a timeout would have woken it every few
  // dozen milliseconds to look for a stop.
  const long start = ThreadSleeps(serving);
  ASSERT_GE(start, 0);
  std::this_thread::sleep_for(1s);
  // Leaves room for a few stray wakeups; a 50 ms poll would add about 20 in this second.
  EXPECT_LE(ThreadSleeps(serving) - start, 3);

  // Still answering after the long sleep, and a stop wakes it: the destructor returns.
  const auto status = Ask(control_words::kStatus);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->result, "ok");
  // If the stop did not wake the thread, the test would hang here and not fail an expectation.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(ControlServerTest, WhileTheSessionIsNotItsOwnItLooksNowAndThen) {
  std::atomic<int> looks{0};
  std::atomic<bool> owned{false};
  ControlServer server(socket_, "/opt/Velmorant", [&] {
    ++looks;
    return owned.load();
  });
  // Counting starts after the first look, so the time the thread takes to start does not lower the
  // result.
  ASSERT_TRUE(Eventually([&] { return looks.load() >= 1; }, 5s));
  const int start = looks.load();
  std::this_thread::sleep_for(2s);
  const int seen = looks.load() - start;
  // Every quarter second or so (8 in 2 s); not 40 times as with a 50 ms poll.
  EXPECT_GE(seen, 2);
  EXPECT_LE(seen, 16);
  owned = true;
  ASSERT_TRUE(Eventually([&] { return server.Listening(); }, 5s));
  EXPECT_TRUE(Ask(control_words::kStatus).has_value());
}

TEST_F(ControlServerTest, ManyAskersAtOnceAreAllAnsweredAndUninstallWaits) {
  ControlServer server(socket_, "/opt/Velmorant", [] { return true; });
  ASSERT_TRUE(Eventually([&] { return server.Listening(); }, 5s));
  auto control = std::make_unique<CountingControl>();
  server.Install(control.get());
  std::atomic<int> answered{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      for (int n = 0; n < 5; ++n) {
        const auto answer = Ask(control_words::kShow);
        // "starting" counts as well, as it is the proper answer once the control has been
        // uninstalled. Lost or malformed answers are not counted.
        if (answer && (answer->result == "ok" || answer->result == "starting")) ++answered;
      }
    });
  }
  // Uninstalled while the askers run: no call may reach the control after this.
  std::this_thread::sleep_for(20ms);
  // Has to wait for a call in progress: the control is destroyed two lines below, and a late call
  // would use freed memory.
  server.Install(nullptr);
  const int shows = control->shows.load();
  control.reset();
  // No assertion that returns early may stand between the start of the threads and this join,
  // since destroying a joinable thread ends the program.
  for (auto& t : askers) t.join();
  // Four askers with five requests each make 20. The shows may be fewer, by the requests answered
  // with "starting".
  EXPECT_EQ(answered.load(), 20);
  EXPECT_LE(shows, 20);
}

TEST_F(ControlServerTest, SocketGoesWithTheServer) {
  {
    ControlServer server(socket_, "/opt/Velmorant", [] { return true; });
    ASSERT_TRUE(Eventually([&] { return server.Listening(); }, 5s));
    EXPECT_TRUE(std::filesystem::exists(socket_));
  }
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

// The refused texts are an empty one, one without a directory, one whose pid is no number and one
// whose first line has no end. The directory runs up to the line end, so it may contain blanks.
TEST(ControlAnswer, MalformedAnswersAreRefused) {
  EXPECT_FALSE(ParseControlAnswer("").has_value());
  EXPECT_FALSE(ParseControlAnswer("ok 12\n").has_value());
  EXPECT_FALSE(ParseControlAnswer("ok x /dir\n").has_value());
  EXPECT_FALSE(ParseControlAnswer("ok 12 /dir").has_value());
  const auto parsed = ParseControlAnswer("ok 12 /my dir/with blanks\nline\n");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->directory, "/my dir/with blanks");
  EXPECT_EQ(parsed->body, "line\n");
}

}  // namespace
}  // namespace velmorant
