// A slave for the round-trip measure: on CMD_BEGINCOMP it sends a run of MSG_REFRESH
// messages, timing each from the message event to the client's acknowledgement, first
// with the acknowledge-after flag 0 and then with 1, writes the times (ns, one per line,
// "flag ns") to "roundtrip.txt" beside itself and finishes the unit.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/EventFd.h"
#include "channel/SlaveChannel.h"

using namespace velmorant;

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::string dir = self.substr(0, self.find_last_of('/'));
  const int count = argc > 2 ? std::atoi(argv[1]) : 20000;
  void* p = ::mmap(nullptr, sizeof(SlaveChannel), PROT_READ | PROT_WRITE, MAP_SHARED,
                   std::atoi(argv[argc - 1]), 0);
  if (p == MAP_FAILED) return 3;
  auto* block = static_cast<SlaveChannel*>(p);
  if (block->version != CHANNEL_VERSION) return EXIT_VERMISMATCH;
  SetEventFd(block->EV_ready);
  for (;;) {
    if (WaitEventFd(block->EV_command, EventReset::Automatic, block->clientProcess, -1) !=
        EventWait::Signalled)
      return 0;
    const SlaveCommand command = block->command;
    block->command.result = 0;
    SetEventFd(block->EV_commanddone);
    if (command.code != CMD_BEGINCOMP) continue;

    std::vector<std::pair<int, long long>> times;
    times.reserve(2 * static_cast<std::size_t>(count));
    SlaveMessage m{};
    m.code = MSG_REFRESH;
    m.progress.Current = command.values.Current;
    for (int flag : {0, 1}) {
      m.ackAfter = static_cast<std::uint8_t>(flag);
      for (int i = 0; i < count; ++i) {
        ++m.progress.Current;
        std::memcpy(&block->message, &m, sizeof m);
        const auto start = std::chrono::steady_clock::now();
        SetEventFd(block->EV_message);
        if (WaitEventFd(block->EV_messagedone, EventReset::Automatic, block->clientProcess, -1) !=
            EventWait::Signalled)
          return 0;
        times.emplace_back(flag, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
      }
    }
    {
      std::ofstream out(dir + "/roundtrip.txt");
      for (const auto& [flag, ns] : times) out << flag << ' ' << ns << '\n';
    }
    m = SlaveMessage{};
    m.code = MSG_FINISH;
    m.final.Current = command.values.To;
    std::memcpy(&block->message, &m, sizeof m);
    SetEventFd(block->EV_message);
    WaitEventFd(block->EV_messagedone, EventReset::Automatic, block->clientProcess, -1);
  }
}
