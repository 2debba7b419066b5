// The launch of a slave: its channel, its process bound to the slot's processors, its
// monitor threads and the wait for its ready signal.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "platform/TextCodec.h"
#include "slave/LiveChannel.h"
#include "slave/ProcessorController.h"
#include "slave/ProgressFormat.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

constexpr int kReadyTimeoutMs = 20000;
constexpr const char* kSlaveFileName = "/Velmorant Core";

// Results of InitSlave.
constexpr int kLaunched = 0;
constexpr int kNotApplicable = -1;
constexpr int kCreateFailed = 1;
constexpr int kMapFailed = 2;
constexpr int kProcessFailed = 3;
constexpr int kEndedBeforeReady = 4;
constexpr int kReadyTimeout = 5;

}  // namespace

int ProcessorController::InitSlave() {
  ProcessorRuntime& rt = Runtime();
  std::unique_lock lock(channelMutex_);
  // A slave that missed its ready signal still runs and owns the channel until its
  // exit thread has released it; a second slave would share the slot with it.
  if (channel_) return kNotApplicable;
  std::int32_t expected = Uninitialized;
  if (!rt.State.compare_exchange_strong(expected, Ready)) return kNotApplicable;
  // The previous launch's exit thread has released its channel; only its return is left.
  if (exitThread_.joinable()) exitThread_.join();

  auto fail = [&](int code) {
    rt.State.store(Uninitialized);
    return code;
  };

  const std::string path = Utf16ToUtf8(Client().exepath.Get()) + kSlaveFileName;

  auto channel = std::make_unique<LiveChannel>();
  if (!channel->mapping.Create(sizeof(SlaveChannel))) return fail(kCreateFailed);
  if (!channel->mapping.Map()) return fail(kMapFailed);
  SlaveChannel* block = channel->Block();

  channel->command = EventFd::Create();
  channel->commandDone = EventFd::Create();
  channel->message = EventFd::Create();
  channel->messageDone = EventFd::Create();
  channel->ready = EventFd::Create();
  if (!channel->command.Valid() || !channel->commandDone.Valid() || !channel->message.Valid() ||
      !channel->messageDone.Valid() || !channel->ready.Valid())
    return fail(kCreateFailed);
  block->EV_command = channel->command.Fd();
  block->EV_commanddone = channel->commandDone.Fd();
  block->EV_message = channel->message.Fd();
  block->EV_messagedone = channel->messageDone.Fd();
  block->EV_ready = channel->ready.Fd();

  block->processorIndex = index_;
  block->version = CHANNEL_VERSION;

  queue_.Reset();
  attribution_.Reset();

  channel->clientProcess.Reset(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  if (!channel->clientProcess) return fail(kCreateFailed);
  block->clientProcess = channel->clientProcess.Get();

  const std::vector<std::string> args = {std::to_string(channel->mapping.Fd())};
  const std::vector<int> inherited = {channel->command.Fd(), channel->commandDone.Fd(),
                                      channel->message.Fd(), channel->messageDone.Fd(),
                                      channel->ready.Fd(),   channel->clientProcess.Get(),
                                      channel->mapping.Fd()};
  if (!channel->process.Spawn(path, args, inherited)) return fail(kProcessFailed);

  const std::uint32_t systemMask = channel->process.Affinity();
  const std::uint32_t mask = Client().ProcessorSettings[index_].Affinity.load() & systemMask;
  if (mask != 0) channel->process.SetAffinity(mask);  // the result is ignored
  Page().SetText(IDC_AFFINITY, FormatAffinityText(mask));

  LiveChannel* live = channel.get();
  live->sendingWake = &queue_.WakeEvent();
  channel_ = std::move(channel);
  live->receiving = std::thread(&ProcessorController::ReceivingCommandThread, this, live);
  live->sending = std::thread(&ProcessorController::SendingCommandThread, this, live);
  exitThread_ = std::thread(&ProcessorController::SlaveExitThread, this, live);

  live->process.OpenGate();

  Log(LOG_TRACE, "wait slave ready");
  const auto started = std::chrono::steady_clock::now();
  EventWait wait =
      WaitUnlessAbandoned(live->ready, EventReset::Manual, live->SlavePidFd(), kReadyTimeoutMs);
  if (wait == EventWait::PeerEnded) {
    // The exit thread marks the slot Uninitialized and then sets the ready event.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
    wait = WaitUnlessAbandoned(live->ready, EventReset::Manual, -1,
                               static_cast<int>(std::max<long long>(0, kReadyTimeoutMs - spent)));
  }
  if (wait == EventWait::Timeout) {
    Log(LOG_TRACE, "wait slave ready timeout");
    return fail(kReadyTimeout);
  }
  Log(LOG_TRACE, "slave ready");
  if (rt.State.load() == Ready) {
    Page().SetText(IDC_STATUS, Client().Languages.Lookup(u"ready"));
    return kLaunched;
  }
  return kEndedBeforeReady;
}

}  // namespace velmorant
