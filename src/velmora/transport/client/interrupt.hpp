#pragma once
// Stopping what one request is waiting on, when its deadline passes or its owner abandons it.
//
// A request runs on a serial executor (block_on's private context, or a strand), and everything
// here runs there too: the socket or timer being stopped is only ever touched from that executor,
// and an interrupt can only land while the request is suspended on some operation.
#include <functional>
#include <memory>
#include <optional>

#include "velmora/core/duration.hpp"
#include "velmora/io/asio.hpp"

namespace velmora {

class Interrupt {
 public:
  enum class Cause { none, deadline, abandoned };

  Cause cause() const { return cause_; }
  bool fired() const { return cause_ != Cause::none; }
  // The action that stops the current wait; it runs at once if the interrupt has already fired.
  void on_fire(std::function<void()> stop);
  void clear() { stop_ = nullptr; }
  // The first cause sticks.
  void fire(Cause cause);

 private:
  Cause cause_ = Cause::none;
  std::function<void()> stop_;
};

// Fires an interrupt with Cause::deadline when `deadline` passes (never when there is none),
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
// request attaches its interrupt while it runs; abandoning fires it with Cause::abandoned.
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

}  // namespace velmora
