#include "velmora/transport/client/interrupt.hpp"

#include <utility>

namespace velmora {

Interrupt::Registration Interrupt::on_fire(std::function<void()> stop) {
  if (fired()) {
    stop();
  } else {
    stop_ = std::move(stop);
  }
  return Registration(*this);
}

void Interrupt::fire(Cause cause) {
  if (fired()) return;
  cause_ = cause;
  if (auto stop = std::exchange(stop_, nullptr)) stop();
}

DeadlineAlarm::DeadlineAlarm(const asio::any_io_executor& serial, std::optional<Instant> deadline,
                             const std::shared_ptr<Interrupt>& interrupt) {
  if (!deadline) return;
  timer_.emplace(serial, deadline->to_steady());
  // The handler may run after the request has moved on; it holds the interrupt, not the request.
  timer_->async_wait([interrupt](const boost::system::error_code& ec) {
    if (!ec) interrupt->fire(Interrupt::Cause::Deadline);
  });
}

void DeadlineAlarm::disarm() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

std::shared_ptr<AbandonSignal> AbandonSignal::create(asio::any_io_executor serial) {
  return std::shared_ptr<AbandonSignal>(new AbandonSignal(std::move(serial)));
}

void AbandonSignal::abandon() {
  asio::post(serial_, [self = shared_from_this()] {
    self->abandoned_ = true;
    if (self->current_) self->current_->fire(Interrupt::Cause::Abandoned);
  });
}

void AbandonSignal::attach(std::shared_ptr<Interrupt> interrupt) {
  current_ = std::move(interrupt);
  if (abandoned_) current_->fire(Interrupt::Cause::Abandoned);
}

AbandonScope::AbandonScope(AbandonSignal* signal, std::shared_ptr<Interrupt> interrupt) : signal_(signal) {
  if (signal_) signal_->attach(std::move(interrupt));
}

AbandonScope::~AbandonScope() {
  if (signal_) signal_->detach();
}

awaitable<bool> pause(std::chrono::nanoseconds length, AbandonSignal* abandon) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  auto interrupt = std::make_shared<Interrupt>();
  AbandonScope scope(abandon, interrupt);
  const auto stopping = interrupt->on_fire([&timer] { timer.cancel(); });
  // Cancelling stops only a wait already started.
  if (interrupt->fired()) co_return false;
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
  co_return !interrupt->fired();
}

}  // namespace velmora
