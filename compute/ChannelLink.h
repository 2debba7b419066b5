#pragma once

// The slave's end of the channel: the mapped 296-byte block and the descriptors
// named in it, all inherited from the client and owned here from the start.

#include <cstdint>

#include "FileDescriptor.h"
#include "channel/SlaveChannel.h"

namespace velmorant::core {

// Outcome of taking an auto-reset event that poll() reported readable.
enum class Take { Taken, Lost, Broken };

// Set an event: add 1 to the eventfd. False when the descriptor is unusable.
bool SignalEvent(int fd);
// Reset an auto-reset event after poll() saw it readable. Lost means another
// waiter reset it first (a non-blocking descriptor read nothing).
Take TakeEvent(int fd);

class ChannelLink {
 public:
  ChannelLink() = default;
  ~ChannelLink();
  ChannelLink(const ChannelLink&) = delete;
  ChannelLink& operator=(const ChannelLink&) = delete;

  // Maps the block behind `fd` read/write. False when it cannot be mapped or is
  // smaller than the block (touching it would fault).
  bool Map(int fd);

  std::uint32_t Version() const;
  int CommandEvent() const { return command_.Get(); }
  int CommandDoneEvent() const { return commandDone_.Get(); }
  int MessageEvent() const { return message_.Get(); }
  int MessageDoneEvent() const { return messageDone_.Get(); }
  int ReadyEvent() const { return ready_.Get(); }
  int ClientProcess() const { return client_.Get(); }

  // The client writes the command area only between commands, and the slave the
  // message area only between acknowledgements; the events order every access.
  SlaveCommand ReadCommand() const;
  void WriteResult(std::int32_t result);
  void WriteMessage(const SlaveMessage& message);

 private:
  FileDescriptor mapping_;
  SlaveChannel* block_ = nullptr;
  FileDescriptor command_, commandDone_, message_, messageDone_, ready_, client_;
};

}  // namespace velmorant::core
