#pragma once

// Test doubles for the processor page: a window thread with single-shot timers, a
// view that records what the controller and its threads do, and a temporary client
// directory that holds a slave executable.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache/WorkUnit.h"
#include "slave/ProcessorController.h"
#include "slave/ProcessorPageView.h"
#include "state/WindowBridge.h"

namespace velmorant::testing {

// The test's window thread: tasks and timers run on it one at a time, as on the GUI
// thread. Stop ends it and releases every caller that waits for it.
class WindowLoop {
 public:
  WindowLoop();
  ~WindowLoop();
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;

  void Post(std::function<void()> task);
  // Runs the task on the loop and waits for it (directly when already on the loop);
  // returns at once, without running it, once the loop has stopped.
  void Invoke(const std::function<void()>& task);
  bool OnLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Single-shot timers by key; re-arming restarts.
  void ArmTimer(const void* owner, int id, int milliseconds, std::function<void()> fire);
  void KillTimer(const void* owner, int id);

  // Ends the loop and waits for the task in progress; nothing runs on it afterwards.
  void Stop();

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fire;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> tasks_;
  std::map<std::pair<const void*, int>, Timer> timers_;
  bool stopped_ = false;
  std::thread thread_;
};

// One recorded call: what and when (the steady clock at the call).
struct ViewEvent {
  std::string what;
  std::chrono::steady_clock::time_point at;
};

// A processor page that keeps its texts and records its calls. Calls from other threads
// are carried out later on the loop, as a widget's queued calls are.
class RecordingView final : public ProcessorPageView {
 public:
  RecordingView(WindowLoop& loop, ProcessorController& controller);

  void SetText(int controlId, const std::u16string& text) override;
  std::u16string Text(int controlId) const override;
  void SetProgress(int position) override;
  void SetButtonCaption(const std::u16string& caption) override;
  std::u16string ButtonCaption() const override;
  void SetButtonEnabled(bool enabled) override;
  void Repaint() override;
  void SetTimer(int timerId, int milliseconds) override;
  void KillTimer(int timerId) override;
  void SendRefreshCpu() override;

  // Called on the sending thread before a refresh is carried out.
  void OnRefresh(std::function<void()> hook);

  // Snapshots for the test thread.
  std::u16string TextNow(int controlId) const;
  std::u16string CaptionNow() const;
  bool EnabledNow() const;
  int ProgressNow() const;
  std::vector<ViewEvent> Events() const;
  int Count(const std::string& what) const;

 private:
  void Record(std::string what);
  void Apply(std::function<void()> change);

  WindowLoop& loop_;
  ProcessorController& controller_;
  mutable std::mutex mutex_;
  std::map<int, std::u16string> texts_;
  std::u16string caption_;
  bool enabled_ = false;
  int progress_ = 0;
  std::vector<ViewEvent> events_;
  std::function<void()> refreshHook_;
};

// Polls `done` until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

// A temporary client directory with a slave executable "Velmorant Core" in it.
class ClientDir {
 public:
  // `slave` is the program linked in as the slave; `name` may hold blanks.
  explicit ClientDir(const std::string& slave, const std::string& name = "client");
  ~ClientDir();
  ClientDir(const ClientDir&) = delete;
  ClientDir& operator=(const ClientDir&) = delete;

  const std::string& Path() const { return path_; }
  // Replaces fake-slave.conf.
  void Configure(const std::string& conf) const;
  void WriteFile(const std::string& name, const std::string& text) const;
  std::string ReadFile(const std::string& name) const;
  // A value of config.ini as written ("" when the section or key is missing).
  std::string ConfigValue(const std::string& section, const std::string& key) const;
  // The lines of slave-notes.txt.
  std::vector<std::string> Notes() const;
  bool HasNote(const std::string& part) const;
  // Points the client state's exepath and CachePath here.
  void Install() const;

 private:
  std::string root_;
  std::string path_;
};

// The fake slave built beside the tests, and the real one when it is built.
std::string FakeSlavePath();
std::string RealSlavePath();

// Loads a language.ini with two languages: "EN" (texts "<key>") and "XX" ("xx-<key>").
void InstallTwoLanguages(const ClientDir& dir);

// A window bridge that records balloons.
class BalloonRecorder final : public WindowBridge {
 public:
  bool ShowBalloon(std::u16string_view text, int iconKind) override;
  [[noreturn]] void QuitTooOldVersion() override;
  void RefreshUserPage() override {}
  bool ArmProcessorTimer(int, int, int) override { return false; }
  std::vector<std::pair<std::string, int>> Shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, int>> shown_;
};

// Zero client state, a window loop, processor slots with recording views; TearDown
// stops the loop first, then destroys the controllers (killing their slaves).
class SlaveFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the client at `dir` with `processors` slots, each with Init and Enable on and
  // every processor allowed; Cache_Low 3, CanDownload on, balloons on.
  void Prepare(const ClientDir& dir, int processors);
  // A controller and its view for slot `index`.
  void AddSlot(int index);
  ProcessorController& Controller(int slot) { return *controllers_.at(slot); }
  RecordingView& View(int slot) { return *views_.at(slot); }

  // Ends every slot and starts again from zero state (for tables of whole launches).
  void Restart();

  template <typename F>
  auto OnLoop(F f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
      loop_->Invoke(f);
    } else {
      R result{};
      loop_->Invoke([&] { result = f(); });
      return result;
    }
  }

  std::int32_t State(int slot) const;
  const BalloonRecorder& Balloons() const { return *balloons_; }
  WindowLoop& Loop() { return *loop_; }

  std::unique_ptr<WindowLoop> loop_;
  std::unique_ptr<BalloonRecorder> balloons_;
  std::vector<std::unique_ptr<ProcessorController>> controllers_;
  std::vector<std::unique_ptr<RecordingView>> views_;
};

// Cache helpers (each takes the cache's lock through the operations or itself).
void AddWorkUnit(const std::string& id, std::int64_t param, std::int64_t from, std::int64_t to,
                 std::int32_t priority = 128);
// A copy of the first record with this ID; ID empty when there is none.
WorkUnit CachedRecord(const std::string& id);

// Whether GUILog.txt in `dir` has a line with `channelTag` directly followed by `text`.
bool Logged(const ClientDir& dir, const std::string& channelTag, const std::string& text);
// Process ids of the slaves that started in `dir`, in order.
std::vector<std::string> SlaveStarts(const ClientDir& dir);

}  // namespace velmorant::testing
