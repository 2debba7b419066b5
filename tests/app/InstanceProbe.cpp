// A small program for the instance tests, run as a real process:
//   exepath               prints the directory of its own executable
//   flags ARG...          prints the switches its arguments set
//   hold PATH...          locks each lock file, prints "locked" or "held" per file,
//                         then keeps the locks until it is killed
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/ExePath.h"
#include "platform/SingleInstance.h"

using namespace velmorant;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "exepath") == 0) {
    std::printf("%s\n", ExecutableDirectory().c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "flags") == 0) {
    // The switches come after the mode word, as if the mode were the program's path.
    const CommandLineFlags flags = ParseArguments(argc - 1, argv + 1);
    std::printf("hide=%d nomutex=%d\n", flags.Hide ? 1 : 0, flags.NoMutex ? 1 : 0);
    return 0;
  }
  if (std::strcmp(argv[1], "hold") == 0) {
    std::vector<LockFile> locks;
    for (int i = 2; i < argc; ++i) {
      locks.push_back(LockFile::Open(argv[i], 0644));
      const bool locked = locks.back().TryLock() == LockFile::TryResult::Locked;
      std::printf("%s\n", locked ? "locked" : "held");
    }
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 2;
}
