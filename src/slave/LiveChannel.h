#pragma once

#include <atomic>
#include <thread>

#include "channel/SlaveChannel.h"
#include "platform/Event.h"
#include "platform/EventFd.h"
#include "platform/SharedMapping.h"
#include "platform/SlaveProcess.h"
#include "platform/UniqueFd.h"

namespace velmorant {

// Everything one launch of a slave owns: the shared block, its five events, the
// client's pidfd handed to the slave, the slave process and its two message threads.
// The client always uses its own descriptors here, never the numbers written in the
// shared block, which the slave could overwrite.
struct LiveChannel {
  LiveChannel() = default;
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;
  // Joins what is still running and releases in the order of Release.
  ~LiveChannel();

  SlaveChannel* Block() const { return static_cast<SlaveChannel*>(mapping.Data()); }
  // The slave's pidfd, polled beside every event so that its death ends each wait.
  int SlavePidFd() const { return process.PidFd(); }

  // Waits for the receiving thread (it ends with the slave), then stops the sending
  // thread through its flag and `sendingWake`, and joins it.
  void JoinWorkers();
  // Closes the process descriptor, the events (message done, command, command done,
  // message, ready), the client's pidfd, unmaps the block and closes the mapping.
  void Release();

  SharedMapping mapping;
  EventFd command;
  EventFd commandDone;
  EventFd message;
  EventFd messageDone;
  EventFd ready;
  UniqueFd clientProcess;
  SlaveProcess process;
  std::thread receiving;
  std::thread sending;
  std::atomic<bool> stopSending{false};
  Event* sendingWake = nullptr;  // the command queue's wake event
};

}  // namespace velmorant
