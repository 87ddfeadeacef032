#pragma once
// Wake-ups between runtime tasks and blocked callers, without losing any:
//
//   for (;;) {
//     auto waiter = notify.waiter();          // register first ...
//     if (auto item = try_take()) return item; // ... then look at the state ...
//     if (!co_await waiter.wait(deadline)) return timeout;  // ... then sleep
//   }
//
// A notify_one or notify_all that lands between registration and wait() is kept by the waiter.
// notify_one wakes the longest-registered waiter, or stores one permit (never more) for the next
// wait(); notify_all wakes every registered waiter and stores nothing. A waiter picked by notify_one
// that is dropped without having consumed the wake-up passes it on, so it is never lost.
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "velmora/core/duration.hpp"
#include "velmora/io/asio.hpp"

namespace velmora {

class Notify {
  struct Core;
  struct WaiterState;

 public:
  class Waiter {
   public:
    Waiter(Waiter&&) noexcept = default;
    Waiter& operator=(Waiter&&) = delete;
    ~Waiter();
    // True when woken, false when the deadline (nullopt: none) passed first. Single use.
    awaitable<bool> wait(std::optional<Instant> deadline);

   private:
    friend class Notify;
    Waiter(std::shared_ptr<Core> core, std::shared_ptr<WaiterState> state)
        : core_(std::move(core)), state_(std::move(state)) {}
    std::shared_ptr<Core> core_;
    std::shared_ptr<WaiterState> state_;
  };

  Notify();
  Waiter waiter();
  void notify_one();
  void notify_all();

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace velmora
