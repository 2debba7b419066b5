// The window's side of the local socket: a real window on the offscreen platform, a
// real control server on a socket in the test's session directory, and requests
// from another thread, as a second start of the client sends them.
#include <QMetaObject>
#include <future>

#include "headless/ControlServer.h"
#include "platform/LocalSocket.h"
#include "ui/CMainDlg.h"
#include "ui/ComputingPause.h"
#include "ui/UiTestSupport.h"
#include "ui/WindowControl.h"

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using uitest::PumpUntil;

class WindowControlTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    LoadConfig();
    for (int i = 0; i < kProcessorSlots; ++i) Client().ProcessorSettings[i].Init = false;
    socket_ = Path("xdg-runtime/velmorant.socket");
  }

  // Asks on a thread of its own while this thread keeps the window's events going.
  std::optional<ParsedControlAnswer> Ask(const char* command) {
    auto pending = std::async(std::launch::async,
                              [this, command] { return LocalRequest(socket_, command, 5s); });
    PumpUntil([&] { return pending.wait_for(0s) == std::future_status::ready; });
    const auto answer = pending.get();
    if (!answer) return std::nullopt;
    return ParseControlAnswer(*answer);
  }

  std::string socket_;
};

TEST_F(WindowControlTest, ShowBringsTheHiddenWindowBackAndQuitEndsInOrder) {
  Client().Hide = true;
  CMainDlg window(uitest::OfflineWindow());
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.Running(); }));
  ASSERT_TRUE(PumpUntil([&] { return !window.isVisible(); }));

  ControlServer server(socket_, dir_, [] { return true; });
  ASSERT_TRUE(PumpUntil([&] { return server.Listening(); }));
  WindowControl control(window);
  server.Install(&control);

  const auto shown = Ask(control_words::kShow);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->result, "ok");
  EXPECT_TRUE(PumpUntil([&] { return window.isVisible(); }));

  // Pause and resume over the socket are the tray's own.
  const auto paused = Ask(control_words::kPause);
  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->result, "ok");
  EXPECT_TRUE(PumpUntil([&] { return window.Pause().UserPaused(); }));
  const auto resumed = Ask(control_words::kResume);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->result, "ok");
  EXPECT_TRUE(PumpUntil([&] { return !window.Pause().UserPaused(); }));

  std::filesystem::remove(Path("config.ini"));
  const auto quit = Ask(control_words::kQuit);
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->result, "ok");
  EXPECT_TRUE(PumpUntil([&] { return !window.Running(); }));
  EXPECT_FALSE(window.TrayRecord().added);
  // The orderly end saved the settings again.
  EXPECT_TRUE(std::filesystem::exists(Path("config.ini")));
  server.Install(nullptr);
}

}  // namespace
}  // namespace velmorant
