/*
 * Stands in for the client's window side, so that slot controllers can be tested without a real
 * window. One thread plays the window thread: it runs posted tasks and one-shot timers, and a
 * timer set through a view calls back into that view's controller there. The view also records
 * what the controller asks of it, for the test to read from its own thread. A temporary client
 * folder holds a slave binary, its settings and the files it writes, which helpers read back as
 * text. The fixture ties these to the global client state: prepare the folder first, then add
 * slots, and stop the loop before anything it calls into is destroyed.
 */
#include "slave/SlaveTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cache/CacheOperations.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant::testing {

namespace fs = std::filesystem;

// Run uses the mutex, queue and timers at once, so these members must be declared before thread_.
WindowLoop::WindowLoop() : thread_([this] { Run(); }) {}

WindowLoop::~WindowLoop() {
  Stop();
}

// Tasks run in the order posted; after Stop they are silently dropped.
void WindowLoop::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  tasks_.push_back(std::move(task));
  cv_.notify_all();
}

// Runs the task on the loop thread and waits for it. A call from that thread runs it directly,
// since waiting for itself would never end.
void WindowLoop::Invoke(const std::function<void()>& task) {
  if (OnLoopThread()) {
    task();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the posted task, because Invoke may return after a Stop while the task is still
  // running and about to set done.
  auto state = std::make_shared<Done>();
  Post([state, task] {
    task();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->cv.notify_all();
  });
  // Woken by the task, or given up once the loop has stopped and dropped it.
  for (;;) {
    {
      std::unique_lock lock(state->mutex);
      // Stop clears the queue without signalling this state, so the wait goes in slices of 20 ms
      // with a look at stopped_ in between.
      if (state->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return state->done; }))
        return;
    }
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
}

void WindowLoop::ArmTimer(const void* owner, int id, int milliseconds, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // Arming the same owner and id again replaces the waiting timer: 500 ms followed by 100 ms fires
  // once, after the 100.
  timers_[{owner, id}] = Timer{
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds), std::move(fire)};
  cv_.notify_all();
}

// Removes only a timer that is still waiting; one that Run has already taken out still fires.
void WindowLoop::KillTimer(const void* owner, int id) {
  std::lock_guard lock(mutex_);
  timers_.erase({owner, id});
}

void WindowLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    tasks_.clear();
    timers_.clear();
    cv_.notify_all();
  }
  // The loop thread cannot join itself. From any other thread, no task or timer runs once Stop has
  // returned, and a second Stop finds nothing to join.
  if (!OnLoopThread() && thread_.joinable()) thread_.join();
}

void WindowLoop::Run() {
  // The lock is held except while waiting or running a task or timer, so those can post, arm and
  // kill without deadlock.
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // Queued tasks go before timers, even due ones.
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (next == timers_.end() || it->second.due < next->second.due) next = it;
    if (next == timers_.end()) {
      // With no task and no timer, only Post, ArmTimer or Stop gives the loop something to do, and
      // each of them notifies.
      cv_.wait(lock);
      continue;
    }
    // A copy: the timer may be re-armed or killed while the loop waits.
    const auto due = next->second.due;
    // After the wait the loop starts over instead of firing, because a task, a Stop or an earlier
    // timer may have come meanwhile.
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    // A page's timer handler kills its timer itself; the double does it for it so
    // that a handler that forgets cannot fire twice.
    auto fire = std::move(next->second.fire);
    // Erased before the call, so that a handler can arm the same id again without losing the new
    // timer.
    timers_.erase(next);
    lock.unlock();
    fire();
    lock.lock();
  }
}

RecordingView::RecordingView(WindowLoop& loop, ProcessorController& controller)
    : loop_(loop), controller_(controller) {}

// Notes the call on the caller's thread and at the time of the call, which can be before the
// change is applied.
void RecordingView::Record(std::string what) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::move(what), std::chrono::steady_clock::now()});
}

// Changes the view's state on the loop thread only. From another thread the change is posted, so a
// read right afterwards may still give the old value, and after Stop the change is lost.
void RecordingView::Apply(std::function<void()> change) {
  if (loop_.OnLoopThread()) {
    std::lock_guard lock(mutex_);
    change();
  } else {
    loop_.Post([this, change = std::move(change)] {
      std::lock_guard lock(mutex_);
      change();
    });
  }
}

void RecordingView::SetText(int controlId, const std::u16string& text) {
  Record("text " + std::to_string(controlId) + " " + Utf16ToUtf8(text));
  Apply([this, controlId, text] { texts_[controlId] = text; });
}

std::u16string RecordingView::Text(int controlId) const {
  return TextNow(controlId);
}

void RecordingView::SetProgress(int position) {
  Record("progress " + std::to_string(position));
  Apply([this, position] { progress_ = position; });
}

void RecordingView::SetButtonCaption(const std::u16string& caption) {
  Record("caption " + Utf16ToUtf8(caption));
  Apply([this, caption] { caption_ = caption; });
}

std::u16string RecordingView::ButtonCaption() const {
  return CaptionNow();
}

void RecordingView::SetButtonEnabled(bool enabled) {
  Record(enabled ? "enable" : "disable");
  Apply([this, enabled] { enabled_ = enabled; });
}

void RecordingView::Repaint() {
  Record("repaint");
}

// The view is the timer's owner, so timer 1 of one slot does not replace timer 1 of another. Tests
// count the recorded text, such as "settimer 1 500".
void RecordingView::SetTimer(int timerId, int milliseconds) {
  Record("settimer " + std::to_string(timerId) + " " + std::to_string(milliseconds));
  loop_.ArmTimer(this, timerId, milliseconds, [this, timerId] { controller_.OnTimer(timerId); });
}

void RecordingView::KillTimer(int timerId) {
  Record("killtimer " + std::to_string(timerId));
  loop_.KillTimer(this, timerId);
}

void RecordingView::SendRefreshCpu() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the hook runs without the lock; a hook that blocks does not hold up
    // readers of the view.
    hook = refreshHook_;
  }
  // The hook runs on the calling thread and is skipped on the loop thread, which it would
  // otherwise stall.
  if (hook && !loop_.OnLoopThread()) hook();
  Record("refresh");
  // Returns only when the controller has refreshed on the loop thread, or the loop has stopped.
  loop_.Invoke([this] { controller_.OnRefreshCPU(); });
}

void RecordingView::OnRefresh(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  refreshHook_ = std::move(hook);
}

std::u16string RecordingView::TextNow(int controlId) const {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(controlId);
  // A control whose text was never set reads as empty.
  return it == texts_.end() ? std::u16string() : it->second;
}

std::u16string RecordingView::CaptionNow() const {
  std::lock_guard lock(mutex_);
  return caption_;
}

bool RecordingView::EnabledNow() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

int RecordingView::ProgressNow() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::vector<ViewEvent> RecordingView::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int RecordingView::Count(const std::string& what) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // The whole text must match: "settimer 1 500" does not count "settimer 1 5000".
  for (const ViewEvent& e : events_) n += e.what == what;
  return n;
}

// Polls every 5 ms on the calling thread. The last check after the limit catches a condition that
// came true during the final sleep.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

ClientDir::ClientDir(const std::string& slave, const std::string& name) {
  // mkdtemp writes the unique name over the X's in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "vm-slave-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  path_ = root_ + "/" + name;
  fs::create_directories(path_);
  // Fake or real, the slave gets the same file name in the client folder.
  fs::copy_file(slave, path_ + "/Velmorant Core");
  fs::permissions(path_ + "/Velmorant Core", fs::perms::owner_all);
}

ClientDir::~ClientDir() {
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ClientDir::Configure(const std::string& conf) const {
  WriteFile("fake-slave.conf", conf);
}

void ClientDir::WriteFile(const std::string& name, const std::string& text) const {
  // The stream is a temporary and closes at the end of the statement, so the text is written out
  // on return. Old content is replaced.
  std::ofstream(path_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as empty, so tests can poll for one that is yet to be written.
std::string ClientDir::ReadFile(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing section, a missing key and an empty value all give an empty string.
std::string ClientDir::ConfigValue(const std::string& section, const std::string& key) const {
  const std::string text = ReadFile("config.ini");
  auto at = text.find("[" + section + "]");
  if (at == std::string::npos) return {};
  at = text.find("\n" + key + "=", at);
  if (at == std::string::npos) return {};
  // Skips the line break, the key and the equals sign: for "Enable" that is 1 + 6 + 1 = 8
  // characters.
  at += key.size() + 2;
  // On a last line without a line break the count becomes huge, and substr cuts it at the end of
  // the text.
  return text.substr(at, text.find_first_of("\r\n", at) - at);
}

// Reads the file afresh on each call; a line the slave is still writing may come back incomplete.
std::vector<std::string> ClientDir::Notes() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile("slave-notes.txt"));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool ClientDir::HasNote(const std::string& part) const {
  for (const std::string& line : Notes())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Points the global client state at this folder, so a reset of that state requires another
// Install.
void ClientDir::Install() const {
  Client().exepath.Set(Utf8ToUtf16(path_));
  Client().CachePath.Set(Utf8ToUtf16(path_ + "/cache.txt"));
}

std::string FakeSlavePath() {
  return std::string(VELMORANT_TESTS_BIN_DIR) + "/fake_slave";
}
std::string RealSlavePath() {
  return std::string(VELMORANT_BIN_DIR) + "/Velmorant Core";
}

void InstallTwoLanguages(const ClientDir& dir) {
  static const char* const kKeys[] = {"uninitialized",
                                      "ready",
                                      "processing",
                                      "waiting",
                                      "cannotcomp",
                                      "stopping",
                                      "start",
                                      "stop",
                                      "initfailed",
                                      "status",
                                      "id",
                                      "exptime",
                                      "from",
                                      "to",
                                      "current",
                                      "cputime",
                                      "ops",
                                      "percent",
                                      "progress",
                                      "affinity",
                                      "compinit",
                                      "assignwu",
                                      "nowuincache",
                                      "begincomp",
                                      "stopcomp",
                                      "wucomplete",
                                      "erroccured",
                                      "errcmd",
                                      "recvthreadisdown",
                                      "compprocessisdown",
                                      "compverdismatch",
                                      "comprecover",
                                      "slavebadvalues",
                                      "wusetaside",
                                      "badwudropped",
                                      "info",
                                      "warn",
                                      "erro"};
  std::string ini;
  // Both languages get the same keys, and each text is the prefix plus its key. A caption
  // "en-initfailed" thus shows which language and which key it came from.
  for (const char* lang : {"EN", "XX"}) {
    ini += std::string("[") + lang + "]\nLANGUAGE=" + lang +
           "\nPRI_ID=" + (std::string(lang) == "EN" ? "9" : "99") + "\n";
    for (const char* key : kKeys)
      ini += std::string(key) + "=" + (std::string(lang) == "EN" ? "en-" : "xx-") + key + "\n";
  }
  dir.WriteFile("language.ini", ini);
  Client().Languages.LoadFile(dir.Path() + "/language.ini", 9);
  Client().Languages.SelectLanguage(u"EN");
}

// Keeps the text as UTF-8 and answers true, so the caller takes the balloon as shown.
bool BalloonRecorder::ShowBalloon(std::u16string_view text, int iconKind) {
  std::lock_guard lock(mutex_);
  shown_.emplace_back(Utf16ToUtf8(text), iconKind);
  return true;
}

void BalloonRecorder::QuitTooOldVersion() {
  // Ends the whole test program, so no test can pass by way of this call.
  std::abort();
}

std::vector<std::pair<std::string, int>> BalloonRecorder::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void SlaveFixture::SetUp() {
  ResetClientStateForTests();
  loop_ = std::make_unique<WindowLoop>();
  balloons_ = std::make_unique<BalloonRecorder>();
  SetWindowBridge(balloons_.get());
}

void SlaveFixture::TearDown() {
  // Stopped first, so that no task or timer reaches a controller or view during its destruction.
  // Controllers go before the views they are attached to, and the bridge stays until both are
  // gone.
  loop_->Stop();
  controllers_.clear();
  views_.clear();
  SetWindowBridge(nullptr);
}

// Gives a test that loops over cases a fresh start. Client state, slots and views are gone
// afterwards, so Prepare and AddSlot are needed again; the folder belongs to the test.
void SlaveFixture::Restart() {
  TearDown();
  SetUp();
}

void SlaveFixture::Prepare(const ClientDir& dir, int processors) {
  ClientState& c = Client();
  dir.Install();
  InstallTwoLanguages(dir);
  c.DeviceInfo.ProcessorCount = processors;
  // The first slots are switched on and the rest off: with processors = 2, slots 0 and 1 have Init
  // and Enable set.
  for (int i = 0; i < kProcessorSlots; ++i) {
    c.ProcessorSettings[i].Init = i < processors;
    c.ProcessorSettings[i].Enable = i < processors;
    c.ProcessorSettings[i].Affinity = 0xFFFFFFFFu;
  }
  c.Cache_Low = 3;
  c.Cache_High = 5;
  c.CanDownload = true;
  c.Ballon = true;
}

void SlaveFixture::AddSlot(int index) {
  // Controller and view refer to each other, so both are held by pointer and keep their addresses
  // when the vectors grow.
  controllers_.push_back(std::make_unique<ProcessorController>(index));
  views_.push_back(std::make_unique<RecordingView>(*loop_, *controllers_.back()));
  controllers_.back()->AttachView(views_.back().get());
}

std::int32_t SlaveFixture::State(int slot) const {
  // The argument is the position in order of AddSlot calls, and Index() turns it into the slot of
  // the client state. A position never added throws.
  return Client().ProcessorRuntime[controllers_.at(slot)->Index()].State.load();
}

void AddWorkUnit(const std::string& id, std::int64_t param, std::int64_t from, std::int64_t to,
                 std::int32_t priority) {
  // The start is passed twice, so the unit begins with its current position at from. A failed
  // ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(AddWU(id.c_str(), param, from, from, to, 0, 0, 0, 0, 0, "2030-1-1 0:0:0"), 0);
  std::lock_guard lock(Client().CacheMutex);
  WorkUnitCache& cache = Client().WorkUnitCache;
  for (int i = 0; i < cache.count; ++i)
    if (id == cache.slots[i].ID) cache.slots[i].Priority = priority;
}

// Returns a copy taken under the lock, so it does not follow later changes. An unknown id gives a
// zeroed record.
WorkUnit CachedRecord(const std::string& id) {
  std::lock_guard lock(Client().CacheMutex);
  const WorkUnitCache& cache = Client().WorkUnitCache;
  for (int i = 0; i < cache.count; ++i)
    if (id == cache.slots[i].ID) return cache.slots[i];
  WorkUnit none{};
  return none;
}

bool Logged(const ClientDir& dir, const std::string& channelTag, const std::string& text) {
  // The text must follow the tag directly, as in "[P0]en-comprecover".
  return dir.ReadFile("GUILog.txt").find(channelTag + text) != std::string::npos;
}

std::vector<std::string> SlaveStarts(const ClientDir& dir) {
  std::vector<std::string> pids;
  for (const std::string& line : dir.Notes())
    if (line.find(" start ") != std::string::npos) pids.push_back(line.substr(0, line.find(' ')));
  return pids;
}

}  // namespace velmorant::testing
