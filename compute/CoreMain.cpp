// Velmorant Core: the compute slave. The last token of its command line is the
// descriptor of the channel block that the client maps as well.

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChannelLink.h"
#include "ComputeWorker.h"
#include "CoreOptions.h"
#include "CoreSession.h"

int main(int argc, char** argv) {
  using namespace velmorant;
  using namespace velmorant::core;
  const std::optional<CoreOptions> options =
      ParseCoreOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!options) return EXIT_PROCESSDOWN;
  ChannelLink link;
  if (!link.Map(options->channelFd)) return EXIT_PROCESSDOWN;
  if (link.Version() != CHANNEL_VERSION) return EXIT_VERMISMATCH;
  ComputeWorker worker;
  if (!worker.Valid()) return EXIT_PROCESSDOWN;

  // The control thread keeps the normal policy it is created with, so that it
  // answers within its deadlines on a busy machine; it sleeps almost always.
  // The computing (main) thread then lowers itself before the slave reports
  // ready, so that volunteered computing never slows the user.
  std::latch lowered(1);
  int exitCode = 0;
  std::thread control([&] {
    lowered.wait();
    CoreSession session(link, worker, *options);
    exitCode = session.Run();
    // The sieve's set-up (seconds near 2^64) cannot be interrupted; past the
    // bound the process leaves at once and the kernel releases what it holds.
    if (!worker.Quit(std::chrono::milliseconds(300))) std::_Exit(exitCode);
  });
  if (!options->keepPriority) {
    sched_param idle{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
  }
  lowered.count_down();
  worker.Run();
  control.join();
  return exitCode;
}
