#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmorant {

// Carries calls from any thread out on the window (GUI) thread of one widget.
//
// Post: the call is queued and the caller goes on (a display change needs no answer).
// Send: the caller waits until the call has run, like a sent window message; on the
// window thread itself it runs at once. A sender never waits on a widget that is being
// torn down: Close() releases every waiting sender, and calls not yet started are
// dropped, so the window thread may join workers that are blocked in Send.
class GuiCallGate {
 public:
  explicit GuiCallGate(QObject* context) : context_(context), shared_(std::make_shared<Shared>()) {}
  ~GuiCallGate() { Close(); }
  GuiCallGate(const GuiCallGate&) = delete;
  GuiCallGate& operator=(const GuiCallGate&) = delete;

  bool OnWindowThread() const { return QThread::currentThread() == context_->thread(); }

  // Ends every pending and future Send; posted calls not yet run are dropped.
  void Close() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->cv.notify_all();
  }
  bool Closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
  }

  template <typename F>
  void Post(F f) {
    if (OnWindowThread()) {
      if (!Closed()) f();
      return;
    }
    std::shared_ptr<Shared> shared = shared_;
    QMetaObject::invokeMethod(
        context_,
        [shared, f = std::move(f)]() mutable {
          {
            std::lock_guard lock(shared->mutex);
            if (shared->closed) return;
          }
          f();
        },
        Qt::QueuedConnection);
  }

  // Runs f on the window thread and returns its result; an empty optional when the
  // gate closed before f could start.
  template <typename F, typename R = std::invoke_result_t<F&>>
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> Send(F f) {
    if (OnWindowThread()) {
      if (Closed()) return {};
      if constexpr (std::is_void_v<R>) {
        f();
        return true;
      } else {
        return std::optional<R>(f());
      }
    }
    using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    struct Call {
      enum Stage { Pending, Running, Done, Abandoned } stage = Pending;
      Slot result{};
    };
    auto call = std::make_shared<Call>();
    std::shared_ptr<Shared> shared = shared_;
    QMetaObject::invokeMethod(
        context_,
        [shared, call, f = std::move(f)]() mutable {
          {
            std::lock_guard lock(shared->mutex);
            if (call->stage != Call::Pending || shared->closed) return;
            call->stage = Call::Running;
          }
          Slot result{};
          if constexpr (std::is_void_v<R>) {
            f();
            result = true;
          } else {
            result = f();
          }
          std::lock_guard lock(shared->mutex);
          call->result = std::move(result);
          call->stage = Call::Done;
          shared->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    // A call that has started is always waited for: it may use the caller's data.
    shared->cv.wait(lock, [&] {
      return call->stage == Call::Done || (call->stage == Call::Pending && shared->closed);
    });
    if (call->stage == Call::Pending) {
      call->stage = Call::Abandoned;
      return Slot{};
    }
    return std::move(call->result);
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
  };
  QObject* context_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmorant
