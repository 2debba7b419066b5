/*
 * Ends a launch by joining both threads before unmapping the block they use.
 */
#include "slave/LiveChannel.h"

namespace velmorant {

LiveChannel::~LiveChannel() {
  JoinWorkers();
  Release();
}

void LiveChannel::JoinWorkers() {
  if (receiving.joinable()) receiving.join();
  // Set before the wake, so the sending thread sees it on waking and returns.
  stopSending.store(true);
  if (sendingWake != nullptr) sendingWake->Set();
  if (sending.joinable()) sending.join();
}

void LiveChannel::Release() {
  process.Close();
  messageDone.Close();
  command.Close();
  commandDone.Close();
  message.Close();
  ready.Close();
  clientProcess.Reset();
  mapping.Unmap();
  mapping.Close();
}

}  // namespace velmorant
