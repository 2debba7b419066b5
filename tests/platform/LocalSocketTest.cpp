// The local socket between a running client and later starts, with real sockets in a
// private temporary directory and the listener answering on a thread of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/EventFd.h"
#include "platform/LocalSocket.h"

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vm-sock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name = "velmorant.socket") const { return dir_ + "/" + name; }

  // Answers the first request on `listener` with "<request> answered" and closes;
  // connections that bring no request (a probe of a starting listener) are skipped.
  static std::thread AnswerOnce(LocalSocketListener& listener) {
    return std::thread([&listener] {
      const auto deadline = Clock::now() + 5s;
      while (Clock::now() < deadline) {
        UniqueFd peer = listener.Accept(5s);
        if (!peer) return;
        const auto line = ReadLineBefore(peer.Get(), 64, deadline);
        if (!line) continue;
        (void)WriteAllBefore(peer.Get(), *line + " answered\n", deadline);
        return;
      }
    });
  }

  std::string dir_;
};

TEST_F(LocalSocketTest, RequestGetsTheListenersWholeAnswer) {
  LocalSocketListener listener = LocalSocketListener::Listen(Path());
  ASSERT_TRUE(listener.Listening());
  std::thread server = AnswerOnce(listener);
  const auto answer = LocalRequest(Path(), "status", 5s);
  server.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "status answered\n");
}

TEST_F(LocalSocketTest, SocketFileIsTheOwnersOnlyAndGoesWithTheListener) {
  {
    LocalSocketListener listener = LocalSocketListener::Listen(Path());
    ASSERT_TRUE(listener.Listening());
    struct stat st {};
    ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(Path()));
  EXPECT_FALSE(LocalRequest(Path(), "status", 1s).has_value());
}

TEST_F(LocalSocketTest, LeftoverOfADeadListenerIsReplaced) {
  // A socket file whose listener has gone, as a killed client leaves it.
  {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", Path().c_str());
    ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(Path()));
  LocalSocketListener listener = LocalSocketListener::Listen(Path());
  ASSERT_TRUE(listener.Listening());
  std::thread server = AnswerOnce(listener);
  EXPECT_EQ(LocalRequest(Path(), "show", 5s).value_or(""), "show answered\n");
  server.join();
}

TEST_F(LocalSocketTest, LiveListenerIsNeverTakenOver) {
  LocalSocketListener first = LocalSocketListener::Listen(Path());
  ASSERT_TRUE(first.Listening());
  LocalSocketListener second = LocalSocketListener::Listen(Path());
  EXPECT_FALSE(second.Listening());
  std::thread server = AnswerOnce(first);
  EXPECT_EQ(LocalRequest(Path(), "quit", 5s).value_or(""), "quit answered\n");
  server.join();
}

TEST_F(LocalSocketTest, EndingListenerLeavesItsSuccessorsFileAlone) {
  auto old = std::make_unique<LocalSocketListener>(LocalSocketListener::Listen(Path()));
  ASSERT_TRUE(old->Listening());
  // A successor that found the file stale-looking (here: removed) listens anew.
  ASSERT_EQ(::unlink(Path().c_str()), 0);
  LocalSocketListener successor = LocalSocketListener::Listen(Path());
  ASSERT_TRUE(successor.Listening());
  old.reset();
  ASSERT_TRUE(std::filesystem::exists(Path()));
  std::thread server = AnswerOnce(successor);
  EXPECT_EQ(LocalRequest(Path(), "status", 5s).value_or(""), "status answered\n");
  server.join();
}

TEST_F(LocalSocketTest, SilentListenerTimesOut) {
  LocalSocketListener listener = LocalSocketListener::Listen(Path());
  ASSERT_TRUE(listener.Listening());
  // Accepted by the kernel's backlog, never answered.
  EXPECT_FALSE(LocalRequest(Path(), "status", 200ms).has_value());
  // Its connection still waits in the backlog: the listener sees it.
  EXPECT_TRUE(listener.Accept(1s).Valid());
}

TEST_F(LocalSocketTest, AcceptUnlessWaitsForAPeerOrTheWake) {
  LocalSocketListener listener = LocalSocketListener::Listen(Path());
  ASSERT_TRUE(listener.Listening());
  const EventFd wake = EventFd::Create();
  ASSERT_TRUE(wake.Valid());
  std::thread asker([&] { (void)LocalRequest(Path(), "hello", 5s); });
  UniqueFd peer = listener.AcceptUnless(wake.Fd());
  ASSERT_TRUE(peer.Valid());
  EXPECT_EQ(ReadLineBefore(peer.Get(), 64, Clock::now() + 5s), "hello");
  peer.Reset();
  asker.join();

  // Nobody connects: the wake, set from another thread, ends the wait unread.
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    (void)wake.Set();
  });
  EXPECT_FALSE(listener.AcceptUnless(wake.Fd()).Valid());
  waker.join();
  EXPECT_TRUE(wake.IsSet());
}

TEST_F(LocalSocketTest, PathsThatCannotBeASocketAddressAreRefused) {
  const std::string longDir = dir_ + "/" + std::string(120, 'd');
  std::filesystem::create_directory(longDir);
  std::filesystem::permissions(longDir, std::filesystem::perms::owner_all);
  EXPECT_EQ(LocalSocketPathFor(longDir.c_str()), "");
  EXPECT_EQ(LocalSocketPathFor(dir_.c_str()), dir_ + "/velmorant.socket");
  EXPECT_FALSE(LocalSocketListener::Listen(longDir + "/velmorant.socket").Listening());
}

}  // namespace
}  // namespace velmorant
