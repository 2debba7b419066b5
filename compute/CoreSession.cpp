#include "CoreSession.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cerrno>

namespace velmorant::core {
namespace {

// How long a stop waits for the worker's exact position, and in all for the
// outstanding acknowledgement, so that the answer comes within 100 ms.
constexpr std::chrono::milliseconds kStopPatience{40};
constexpr std::chrono::milliseconds kStopBudget{60};
// A progress request the worker leaves unanswered this long (sieve set-up near
// 2^64 takes seconds) is answered from the last state it passed through.
constexpr std::chrono::milliseconds kProgressPatience{250};

int Rank(std::uint32_t code) {
  if (code == MSG_REFRESH) return 0;
  if (code == MSG_SAVE) return 1;
  return 2;  // final
}

std::int64_t Signed(std::uint64_t v) {
  return std::bit_cast<std::int64_t>(v);
}
std::uint64_t Unsigned(std::int64_t v) {
  return std::bit_cast<std::uint64_t>(v);
}

}  // namespace

CoreSession::CoreSession(ChannelLink& link, ComputeWorker& worker, const CoreOptions& options)
    : link_(link), worker_(worker), options_(options) {}

std::int64_t CoreSession::CpuTime() const {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

int CoreSession::Run() {
  if (!SignalEvent(link_.ReadyEvent())) return EXIT_PROCESSDOWN;
  while (!exit_) {
    pollfd fds[4] = {
        {link_.ClientProcess(), POLLIN, 0},
        {link_.CommandEvent(), POLLIN, 0},
        {worker_.WakeFd(), POLLIN, 0},
        {awaitingAck_ ? link_.MessageDoneEvent() : -1, POLLIN, 0},
    };
    const int ready = ::poll(fds, 4, NextTimeout(Clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return EXIT_PROCESSDOWN;
    }
    for (const pollfd& p : fds)
      if (p.revents & (POLLNVAL | POLLERR)) return EXIT_PROCESSDOWN;
    if (fds[0].revents != 0) return 0;  // the client has ended
    if (fds[3].revents & POLLIN) {
      const Take t = TakeEvent(link_.MessageDoneEvent());
      if (t == Take::Broken) return EXIT_PROCESSDOWN;
      if (t == Take::Taken) awaitingAck_ = false;
    }
    if (fds[2].revents & POLLIN) {
      worker_.DrainWake();
      HandleReport();
    }
    if (fds[1].revents & POLLIN) {
      const Take t = TakeEvent(link_.CommandEvent());
      if (t == Take::Broken) return EXIT_PROCESSDOWN;
      if (t == Take::Taken) HandleCommand();
    }
    if (exit_) break;
    OnTimers(Clock::now());
    Flush();
  }
  return *exit_;
}

void CoreSession::HandleCommand() {
  const SlaveCommand command = link_.ReadCommand();
  std::int32_t result = kUnknownCommand;
  std::optional<WorkerJob> job;
  if (command.code == CMD_BEGINCOMP) result = Begin(command.values, job);
  if (command.code == CMD_STOPCOMP) result = Stop();
  if (exit_) return;
  link_.WriteResult(result);
  if (!SignalEvent(link_.CommandDoneEvent())) {
    exit_ = EXIT_PROCESSDOWN;
    return;
  }
  // The worker starts once the answer is out: woken first, it would take this
  // thread's processor and hold the answer back by a scheduler slice.
  if (job) worker_.Begin(*job);
}

std::int32_t CoreSession::Begin(const WorkUnitValues& values, std::optional<WorkerJob>& job) {
  // Positions are read as unsigned, so that a unit can reach 2^64 - 1.
  const std::uint64_t from = Unsigned(values.From);
  const std::uint64_t current = Unsigned(values.Current);
  const std::uint64_t to = Unsigned(values.To);
  if (values.Param < 0 || from > current || current > to) return kInvalidWorkUnit;
  // Messages not yet written belong to the previous unit; the client has moved on.
  queued_.reset();
  last_ = {current,
           Unsigned(values.Opn),
           {Unsigned(values.Low), Unsigned(values.Mid), Unsigned(values.High)}};
  // The unit's processor time counts from before its worker starts, so that
  // its first slice is not lost.
  cpuCarried_ = values.CpuTime;
  cpuAtBegin_ = CpuTime();
  job = WorkerJob{static_cast<std::uint64_t>(values.Param), to, last_};
  computing_ = true;
  progressRequested_ = false;
  const Clock::time_point now = Clock::now();
  nextRefresh_ = now + options_.refreshInterval;
  nextSave_ = now + options_.saveInterval;
  return 0;
}

std::int32_t CoreSession::Stop() {
  const Clock::time_point deadline = Clock::now() + kStopBudget;
  if (computing_) {
    const std::optional<WorkerReport> report = worker_.Stop(kStopPatience);
    computing_ = false;
    progressRequested_ = false;
    std::uint32_t code = MSG_SAVE;
    if (report) {
      last_ = report->state;
      if (report->kind == WorkerReport::Kind::Finished) code = MSG_FINISH;
      if (report->kind == WorkerReport::Kind::Failed) code = MSG_ERROR;
    }
    Queue(code, last_, code == MSG_ERROR ? kComputeFailed : 0);
  }
  // The unit's last message goes out before the answer or not at all: once the
  // client has the answer it may hand this slot the next unit, and a late
  // message would be stored under that one.
  if (queued_ && awaitingAck_ && !AwaitAcknowledgement(deadline)) queued_.reset();
  if (exit_) return 0;
  Flush();
  return 0;
}

bool CoreSession::AwaitAcknowledgement(Clock::time_point deadline) {
  while (awaitingAck_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{link_.ClientProcess(), POLLIN, 0}, {link_.MessageDoneEvent(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      exit_ = EXIT_PROCESSDOWN;
      return false;
    }
    if ((fds[0].revents | fds[1].revents) & (POLLNVAL | POLLERR)) {
      exit_ = EXIT_PROCESSDOWN;
      return false;
    }
    if (fds[0].revents != 0) {
      exit_ = 0;
      return false;
    }
    if (fds[1].revents & POLLIN) {
      const Take t = TakeEvent(link_.MessageDoneEvent());
      if (t == Take::Broken) {
        exit_ = EXIT_PROCESSDOWN;
        return false;
      }
      if (t == Take::Taken) awaitingAck_ = false;
    }
  }
  return true;
}

void CoreSession::HandleReport() {
  const std::optional<WorkerReport> report = worker_.TakeReport();
  if (!report || !computing_) return;
  last_ = report->state;
  switch (report->kind) {
    case WorkerReport::Kind::Progress: {
      progressRequested_ = false;
      const Clock::time_point now = Clock::now();
      std::uint32_t code = MSG_REFRESH;
      if (now >= nextSave_) {
        code = MSG_SAVE;
        nextSave_ = now + options_.saveInterval;
      }
      Queue(code, last_);
      break;
    }
    case WorkerReport::Kind::Finished:
      computing_ = false;
      Queue(MSG_FINISH, last_);
      break;
    case WorkerReport::Kind::Failed:
      computing_ = false;
      Queue(MSG_ERROR, last_, kComputeFailed);
      break;
    case WorkerReport::Kind::Stopped:
      break;  // only Stop() asks for it, and takes it itself
  }
}

void CoreSession::OnTimers(Clock::time_point now) {
  if (!computing_) return;
  if (progressRequested_ && now >= requestedAt_ + kProgressPatience) {
    progressRequested_ = false;
    Queue(MSG_REFRESH, last_);
  }
  if (now >= nextRefresh_) {
    if (!progressRequested_) {
      worker_.RequestProgress();
      progressRequested_ = true;
      requestedAt_ = now;
    }
    // Fixed rate; after a long delay the rhythm starts again from now.
    nextRefresh_ += options_.refreshInterval;
    if (nextRefresh_ <= now) nextRefresh_ = now + options_.refreshInterval;
  }
}

int CoreSession::NextTimeout(Clock::time_point now) const {
  if (!computing_) return -1;
  Clock::time_point next = nextRefresh_;
  if (progressRequested_) next = std::min(next, requestedAt_ + kProgressPatience);
  if (next <= now) return 0;
  // Rounded up, so that the wake-up is never early and never spins.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void CoreSession::Queue(std::uint32_t code, const WalkState& state, std::int32_t errorCode) {
  // One message waits at most. A newer state replaces the waiting one, keeping
  // the stronger kind (a checkpoint is never downgraded to a refresh); a final
  // message is the unit's last.
  if (queued_ && Rank(queued_->code) == 2) return;
  if (queued_ && Rank(queued_->code) > Rank(code)) code = queued_->code;
  SlaveMessage m{};
  m.code = code;
  const ProgressBlock block{
      Signed(state.current),  Signed(state.count),   cpuCarried_ + (CpuTime() - cpuAtBegin_),
      Signed(state.sum.high), Signed(state.sum.mid), Signed(state.sum.low)};
  m.progress = block;
  m.checkpoint = block;
  m.final = block;
  m.errorCode = errorCode;
  // A refresh is only shown, so the client may release the slave on copying it;
  // checkpoints and results are acknowledged once stored.
  m.ackAfter = code == MSG_REFRESH ? 0 : 1;
  queued_ = m;
}

void CoreSession::Flush() {
  if (!queued_ || awaitingAck_) return;
  link_.WriteMessage(*queued_);
  queued_.reset();
  if (!SignalEvent(link_.MessageEvent())) {
    exit_ = EXIT_PROCESSDOWN;
    return;
  }
  awaitingAck_ = true;
}

}  // namespace velmorant::core
