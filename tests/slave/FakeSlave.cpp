// A compute slave for tests: it speaks the real channel, and its behaviour comes from
// "fake-slave.conf" in its own directory (key=value lines), because the client fixes
// its command line. What it sees is appended to "slave-notes.txt" there, one line per
// event, prefixed with its process id.
//
// Keys: ready (1: set EV_ready; 0: never), exit_before_ready / exit_after_ready (exit
// code), refuse (result word for CMD_BEGINCOMP), ack (acknowledge-after flag of every
// message), first (a message code sent before the work starts: 0x104 MSG_ERROR ends
// the work there, any other code is sent and the work goes on), steps (progress steps
// per unit), step_ms (pause per step), save_every (steps per checkpoint); script (a
// comma-separated list of message codes sent instead of the work: a MSG_SAVE halfway,
// a MSG_FINISH at the end, anything else as it is), script_delay_ms (before the first)
// and script_gap_ms (after each acknowledgement); first_done_delay_ms (the first message
// goes out before CMD_BEGINCOMP is answered, which waits for its acknowledgement and then
// this long); stop_save_first (1: the stop's checkpoint is sent before CMD_STOPCOMP is
// answered, without waiting for its acknowledgement). Every stop notes the position.
// A script item may change the values it sends, for a hostile slave: "0x103/cur=F+1/opn=-42"
// sends MSG_FINISH with Current at From + 1 and Opn -42. Fields: cur, opn, cpu; a value is a
// number, optionally after a base: F (From), T (To) or V (the field's own value). The key
// flood=N sends N messages of random codes and values (seed flood_seed) instead of the work.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "channel/SlaveChannel.h"
#include "platform/EventFd.h"
#include "slave/FakeWork.h"

using namespace velmorant;

namespace {

std::string dir;
std::map<std::string, std::string> conf;

long long Conf(const std::string& key, long long fallback) {
  auto it = conf.find(key);
  return it == conf.end() ? fallback : std::strtoll(it->second.c_str(), nullptr, 0);
}

void Note(const std::string& text) {
  const std::string line = std::to_string(getpid()) + " " + text + "\n";
  const int fd = ::open((dir + "/slave-notes.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// Whether cache.txt already holds a Finished record (its last field is 2).
bool CacheHoldsFinished() {
  std::ifstream in(dir + "/cache.txt");
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find_last_of('\t');
    if (tab != std::string::npos && line.substr(tab + 1) == "2") return true;
  }
  return false;
}

SlaveChannel* block = nullptr;
int clientFd = -1;

bool ClientEnded() {
  pollfd p{clientFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Puts one message into the block and signals it.
void Send(const SlaveMessage& m) {
  std::memcpy(&block->message, &m, sizeof m);
  Note("sent " + std::to_string(m.code));
  if (m.code == MSG_REFRESH) Note("progress cur=" + std::to_string(m.progress.Current));
  SetEventFd(block->EV_message);
}

// Sends one message and waits for its acknowledgement (or the client's end).
void SendBeforeAnswering(const SlaveMessage& m) {
  Send(m);
  pollfd fds[2] = {{block->EV_messagedone, POLLIN, 0}, {clientFd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
  }
  std::uint64_t v;
  if ((fds[0].revents & POLLIN) && ::read(block->EV_messagedone, &v, sizeof v) == sizeof v)
    Note("ack " + std::to_string(m.code));
}

// One script item: its code and the changes to the values it sends.
struct ScriptItem {
  std::uint32_t code = 0;
  std::string changes;  // "/cur=F+1/opn=-42"
};

ScriptItem ParseItem(const std::string& item) {
  ScriptItem parsed;
  const auto slash = item.find('/');
  parsed.code = static_cast<std::uint32_t>(std::strtoul(item.substr(0, slash).c_str(), nullptr, 0));
  if (slash != std::string::npos) parsed.changes = item.substr(slash);
  return parsed;
}

void ApplyChanges(const std::string& changes, const FakeWork& work, ProgressBlock& b) {
  std::istringstream list(changes);
  std::string change;
  while (std::getline(list, change, '/')) {
    const auto eq = change.find('=');
    if (eq == std::string::npos) continue;
    const std::string field = change.substr(0, eq);
    std::string expr = change.substr(eq + 1);
    std::int64_t* target = field == "cur"   ? &b.Current
                           : field == "opn" ? &b.Opn
                           : field == "cpu" ? &b.CpuTime
                                            : nullptr;
    if (target == nullptr || expr.empty()) continue;
    std::int64_t base = 0;
    if (expr[0] == 'F' || expr[0] == 'T' || expr[0] == 'V') {
      base = expr[0] == 'F' ? work.From : expr[0] == 'T' ? work.To : *target;
      expr = expr.substr(1);
    }
    *target = base + (expr.empty() ? 0 : std::strtoll(expr.c_str(), nullptr, 10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  dir = self.substr(0, self.find_last_of('/'));
  {
    std::ifstream in(dir + "/fake-slave.conf");
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  const int mapFd = std::atoi(argv[argc - 1]);
  void* p = ::mmap(nullptr, sizeof(SlaveChannel), PROT_READ | PROT_WRITE, MAP_SHARED, mapFd, 0);
  if (p == MAP_FAILED) {
    Note("nomap");
    return 3;
  }
  block = static_cast<SlaveChannel*>(p);
  clientFd = block->clientProcess;
  {
    std::ostringstream s;
    s << "start argc=" << argc << " fd=" << mapFd << " version=" << std::hex << block->version
      << std::dec << " index=" << block->processorIndex << " reserved=" << block->reserved0 << ","
      << block->reserved1 << "," << int(block->command.reserved);
    // Whether every descriptor named in the block reached this process.
    const int named[] = {block->EV_command,     block->EV_commanddone, block->EV_message,
                         block->EV_messagedone, block->EV_ready,       block->clientProcess};
    int open = 0;
    for (int fd : named) open += ::fcntl(fd, F_GETFD) >= 0;
    s << " named_open=" << open;
    Note(s.str());
  }
  if (block->version != CHANNEL_VERSION) return EXIT_VERMISMATCH;
  if (conf.count("exit_before_ready")) return static_cast<int>(Conf("exit_before_ready", 0));
  if (Conf("ready", 1) == 0) {
    Note("waiting-forever");
    pollfd c{clientFd, POLLIN, 0};
    while (::poll(&c, 1, -1) < 0) {
    }
    return 0;
  }
  SetEventFd(block->EV_ready);
  Note("ready");
  if (conf.count("exit_after_ready")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return static_cast<int>(Conf("exit_after_ready", 0));
  }

  const std::uint8_t ackFlag = static_cast<std::uint8_t>(Conf("ack", 0));
  const long long steps = Conf("steps", 20);
  const int stepMs = static_cast<int>(Conf("step_ms", 5));
  const long long saveEvery = Conf("save_every", 4);

  FakeWork work{};
  bool computing = false;
  long long stepCount = 0;
  long long stepSize = 1;
  std::deque<SlaveMessage> outbox;
  bool awaitingAck = false;
  std::uint32_t sentCode = 0;
  auto nextStep = std::chrono::steady_clock::now();
  std::deque<ScriptItem> script;
  auto nextScript = std::chrono::steady_clock::now();
  const auto scriptDelay = std::chrono::milliseconds(Conf("script_delay_ms", 0));
  const auto scriptGap = std::chrono::milliseconds(Conf("script_gap_ms", 0));

  auto message = [&](std::uint32_t code) {
    SlaveMessage m{};
    m.code = code;
    m.ackAfter = ackFlag;
    const ProgressBlock b = work.Progress();
    m.progress = b;
    m.checkpoint = b;
    m.final = b;
    return m;
  };

  for (;;) {
    int timeout = -1;
    if (!awaitingAck && !outbox.empty()) {
      timeout = 0;
    } else if (!awaitingAck && !script.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            nextScript - std::chrono::steady_clock::now())
                            .count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    } else if (computing && !awaitingAck) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            nextStep - std::chrono::steady_clock::now())
                            .count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[3] = {{block->EV_command, POLLIN, 0},
                     {clientFd, POLLIN, 0},
                     {awaitingAck ? block->EV_messagedone : -1, POLLIN, 0}};
    if (::poll(fds, 3, timeout) < 0) continue;
    if (fds[1].revents) return 0;  // the client has ended
    if (fds[0].revents & POLLIN) {
      std::uint64_t v;
      if (::read(block->EV_command, &v, sizeof v) == sizeof v) {
        const SlaveCommand c = block->command;
        Note("cmd " + std::to_string(c.code) + " cur=" + std::to_string(c.values.Current) +
             " sync=" + std::to_string(c.sync) + " reserved=" + std::to_string(c.reserved));
        std::int32_t result = 0;
        if (c.code == CMD_BEGINCOMP) {
          result = static_cast<std::int32_t>(Conf("refuse", 0));
          if (result == 0 && conf.count("flood")) {
            work = FakeWork::Resume(c.values);
            std::uint64_t state = static_cast<std::uint64_t>(Conf("flood_seed", 1)) | 1;
            auto next = [&state] {
              state ^= state << 13;
              state ^= state >> 7;
              state ^= state << 17;
              return state;
            };
            static constexpr std::uint32_t kCodes[] = {MSG_REFRESH, MSG_SAVE, MSG_FINISH, 0x7777};
            for (long long i = 0; i < Conf("flood", 0); ++i) {
              SlaveMessage m{};
              m.code = kCodes[next() % 4];
              m.ackAfter = ackFlag;
              // Garbage, now and then a plausible value.
              for (ProgressBlock* b : {&m.progress, &m.checkpoint, &m.final}) {
                for (std::int64_t* v :
                     {&b->Current, &b->Opn, &b->CpuTime, &b->High, &b->Mid, &b->Low})
                  *v = (next() % 3 == 0) ? static_cast<std::int64_t>(next() % 1000)
                                         : static_cast<std::int64_t>(next());
                if (next() % 4 == 0)
                  b->Current = work.From + static_cast<std::int64_t>(next() % 50);
              }
              outbox.push_back(m);
            }
          } else if (result == 0 && conf.count("script")) {
            work = FakeWork::Resume(c.values);
            script.clear();
            std::istringstream list(conf["script"]);
            std::string item;
            while (std::getline(list, item, ',')) script.push_back(ParseItem(item));
            nextScript = std::chrono::steady_clock::now() + scriptDelay;
          } else if (result == 0) {
            work = FakeWork::Resume(c.values);
            Note("unit from=" + std::to_string(c.values.From) +
                 " to=" + std::to_string(c.values.To));
            stepSize = (work.To - work.Current) / steps;
            if (stepSize < 1) stepSize = 1;
            stepCount = 0;
            computing = true;
            nextStep = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs);
            if (conf.count("first")) {
              const auto code = static_cast<std::uint32_t>(Conf("first", 0));
              SlaveMessage m = message(code);
              m.errorCode = 9;
              if (code == MSG_ERROR) computing = false;
              if (conf.count("first_done_delay_ms")) {
                SendBeforeAnswering(m);
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(Conf("first_done_delay_ms", 0)));
              } else {
                outbox.push_back(m);
              }
            }
          }
        } else if (c.code == CMD_STOPCOMP) {
          Note("stopped cur=" + std::to_string(work.Current));
          if (computing && Conf("stop_save_first", 0) != 0) {
            // The unit's checkpoint goes out before the answer, as the real slave's does;
            // progress not yet sent is dropped.
            outbox.clear();
            if (awaitingAck) {
              pollfd w[2] = {{block->EV_messagedone, POLLIN, 0}, {clientFd, POLLIN, 0}};
              while (::poll(w, 2, -1) < 0) {
              }
              if (w[1].revents) return 0;
              std::uint64_t v;
              if (::read(block->EV_messagedone, &v, sizeof v) == sizeof v)
                Note("ack " + std::to_string(sentCode));
            }
            Send(message(MSG_SAVE));
            sentCode = MSG_SAVE;
            awaitingAck = true;
          } else if (computing) {
            outbox.push_back(message(MSG_SAVE));
          }
          computing = false;
        }
        block->command.result = result;
        SetEventFd(block->EV_commanddone);
      }
    }
    if (awaitingAck && (fds[2].revents & POLLIN)) {
      std::uint64_t v;
      if (::read(block->EV_messagedone, &v, sizeof v) == sizeof v) {
        awaitingAck = false;
        std::string note = "ack " + std::to_string(sentCode);
        if (sentCode == MSG_FINISH)
          note += CacheHoldsFinished() ? " cache=finished" : " cache=open";
        Note(note);
        nextScript = std::chrono::steady_clock::now() + scriptGap;
      }
    }
    if (!awaitingAck && outbox.empty() && !script.empty() &&
        std::chrono::steady_clock::now() >= nextScript) {
      const ScriptItem item = script.front();
      script.pop_front();
      const std::uint32_t code = item.code;
      if (code == MSG_SAVE) work.Advance((work.To - work.Current) / 2);
      if (code == MSG_FINISH) work.Advance(work.To - work.Current);
      SlaveMessage m = message(code);
      m.errorCode = 9;
      ApplyChanges(item.changes, work, m.progress);
      ApplyChanges(item.changes, work, m.checkpoint);
      ApplyChanges(item.changes, work, m.final);
      outbox.push_back(m);
    }
    if (!awaitingAck && !outbox.empty()) {
      Send(outbox.front());
      sentCode = outbox.front().code;
      outbox.pop_front();
      awaitingAck = true;
      continue;
    }
    if (computing && !awaitingAck && std::chrono::steady_clock::now() >= nextStep) {
      work.Advance(stepSize);
      ++stepCount;
      nextStep = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepMs);
      if (work.Current >= work.To) {
        computing = false;
        outbox.push_back(message(MSG_FINISH));
      } else {
        outbox.push_back(message(MSG_REFRESH));
        if (stepCount % saveEvery == 0) outbox.push_back(message(MSG_SAVE));
      }
    }
    if (ClientEnded()) return 0;
  }
}
