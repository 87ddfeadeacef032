#pragma once
// Stopping what one request is waiting on, when its deadline passes or its owner abandons it.
//
// A request runs on a serial executor (block_on's private context, or a strand), and everything
// here runs there too: the socket or timer being stopped is only ever touched from that executor,
// and an interrupt can only land while the request is suspended on some operation.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/core/duration.hpp"
#include "velmora/io/asio.hpp"

namespace velmora {

class Interrupt {
 public:
  enum class Cause { None, Deadline, Abandoned };

  Cause cause() const { return cause_; }
  bool fired() const { return cause_ != Cause::None; }
  // Forgets the action given to on_fire once the wait it stops is over, however that wait ends: an
  // action that refers to the waiter's locals must never run after them.
  class [[nodiscard]] Registration {
   public:
    explicit Registration(Interrupt& interrupt) : interrupt_(interrupt) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { interrupt_.stop_ = nullptr; }

   private:
    Interrupt& interrupt_;
  };

  // The action that stops the current wait, for as long as the registration lives; it runs at once
  // if the interrupt has already fired.
  Registration on_fire(std::function<void()> stop);
  // The first cause sticks.
  void fire(Cause cause);

 private:
  Cause cause_ = Cause::None;
  std::function<void()> stop_;
};

// Fires an interrupt with Cause::Deadline when `deadline` passes (never when there is none),
// unless disarmed first.
class DeadlineAlarm {
 public:
  DeadlineAlarm(const asio::any_io_executor& serial, std::optional<Instant> deadline,
                const std::shared_ptr<Interrupt>& interrupt);
  DeadlineAlarm(const DeadlineAlarm&) = delete;
  DeadlineAlarm& operator=(const DeadlineAlarm&) = delete;
  ~DeadlineAlarm() { disarm(); }
  void disarm();

 private:
  std::optional<asio::steady_timer> timer_;
};

// Lets the owner of a task abandon whatever request the task is running, from any thread. The
// request attaches its interrupt while it runs; abandoning fires it with Cause::Abandoned.
class AbandonSignal : public std::enable_shared_from_this<AbandonSignal> {
 public:
  static std::shared_ptr<AbandonSignal> create(asio::any_io_executor serial);

  // Any thread.
  void abandon();
  // On the serial executor.
  bool abandoned() const { return abandoned_; }
  void attach(std::shared_ptr<Interrupt> interrupt);
  void detach() { current_.reset(); }

 private:
  explicit AbandonSignal(asio::any_io_executor serial) : serial_(std::move(serial)) {}
  asio::any_io_executor serial_;
  bool abandoned_ = false;
  std::shared_ptr<Interrupt> current_;
};

// Keeps an interrupt attached to an abandon signal (when there is one) for one scope.
class AbandonScope {
 public:
  AbandonScope(AbandonSignal* signal, std::shared_ptr<Interrupt> interrupt);
  AbandonScope(const AbandonScope&) = delete;
  AbandonScope& operator=(const AbandonScope&) = delete;
  ~AbandonScope();

 private:
  AbandonSignal* signal_;
};

// A pause between requests, on the caller's serial executor, that an abandon (when there is a
// signal) cuts short; false when it did.
awaitable<bool> pause(std::chrono::nanoseconds length, AbandonSignal* abandon);

}  // namespace velmora
