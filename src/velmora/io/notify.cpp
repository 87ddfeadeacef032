#include "velmora/io/notify.hpp"

#include <algorithm>

#include "velmora/io/io_runtime.hpp"

namespace velmora {
namespace {

// A stored coroutine continuation plus the work guard that keeps its executor running (block_on's
// private io_context would otherwise return while the caller is parked here).
class Resumer {
 public:
  virtual ~Resumer() = default;
  virtual void resume(bool woken) = 0;
};

template <class Handler>
class HandlerResumer final : public Resumer {
 public:
  explicit HandlerResumer(Handler handler)
      : handler_(std::move(handler)), work_(asio::make_work_guard(asio::get_associated_executor(handler_))) {}
  void resume(bool woken) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), woken]() mutable { handler(woken); });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

}  // namespace

struct Notify::WaiterState {
  bool notified = false;
  bool by_one = false;    // picked by notify_one: must be passed on if never consumed
  bool consumed = false;  // wait() returned true
  bool listed = true;
  std::unique_ptr<Resumer> resumer;
};

struct Notify::Core {
  std::mutex mutex;
  std::list<std::shared_ptr<WaiterState>> waiters;  // registration order
  bool permit = false;

  void unlist(const std::shared_ptr<WaiterState>& state) {
    if (!state->listed) return;
    waiters.remove(state);
    state->listed = false;
  }

  // Caller holds the mutex.
  void wake(const std::shared_ptr<WaiterState>& state, bool by_one) {
    state->notified = true;
    state->by_one = by_one;
    state->listed = false;
    if (state->resumer) {
      state->consumed = true;
      std::exchange(state->resumer, nullptr)->resume(true);
    }
  }

  void notify_one_locked() {
    if (waiters.empty()) {
      permit = true;
      return;
    }
    auto state = waiters.front();
    waiters.pop_front();
    wake(state, true);
  }
};

Notify::Notify() : core_(std::make_shared<Core>()) {}

Notify::Waiter Notify::waiter() {
  auto state = std::make_shared<WaiterState>();
  std::lock_guard lock(core_->mutex);
  core_->waiters.push_back(state);
  return Waiter(core_, std::move(state));
}

void Notify::notify_one() {
  std::lock_guard lock(core_->mutex);
  core_->notify_one_locked();
}

void Notify::notify_all() {
  std::lock_guard lock(core_->mutex);
  auto waiters = std::move(core_->waiters);
  core_->waiters.clear();
  for (auto& state : waiters) core_->wake(state, false);
}

Notify::Waiter::~Waiter() {
  if (!core_) return;  // moved from
  std::lock_guard lock(core_->mutex);
  core_->unlist(state_);
  if (state_->notified && state_->by_one && !state_->consumed) core_->notify_one_locked();
}

awaitable<bool> Notify::Waiter::wait(std::optional<Instant> deadline) {
  {
    std::lock_guard lock(core_->mutex);
    if (state_->notified) {
      state_->consumed = true;
      co_return true;
    }
    if (core_->permit) {
      core_->permit = false;
      core_->unlist(state_);
      state_->consumed = true;
      co_return true;
    }
    if (deadline && *deadline <= Instant::now()) {
      core_->unlist(state_);
      co_return false;
    }
  }
  // A caller's own block_on keeps the deadline (see caller_alarms.hpp); elsewhere a timer on the
  // shared context does. Either resumes us through our own executor.
  std::optional<CallerAlarm> alarm;
  std::optional<asio::steady_timer> timer;
  auto initiate = [this, deadline, &alarm, &timer](auto handler) {
    std::lock_guard lock(core_->mutex);
    if (state_->notified) {
      state_->consumed = true;
      HandlerResumer<decltype(handler)>(std::move(handler)).resume(true);
      return;
    }
    state_->resumer = std::make_unique<HandlerResumer<decltype(handler)>>(std::move(handler));
    if (!deadline) return;
    auto expire = [core = core_, state = state_] {
      std::lock_guard lock(core->mutex);
      if (!state->resumer) return;  // already woken
      core->unlist(state);
      std::exchange(state->resumer, nullptr)->resume(false);
    };
    if (auto* alarms = CallerAlarms::of_this_thread()) {
      alarm.emplace(*alarms, *deadline, std::move(expire));
    } else {
      timer.emplace(shared_runtime().context(), deadline->to_steady());
      timer->async_wait([expire = std::move(expire)](const boost::system::error_code&) { expire(); });
    }
  };
  co_return co_await asio::async_initiate<decltype(use_awaitable), void(bool)>(initiate, use_awaitable);
}

}  // namespace velmora
