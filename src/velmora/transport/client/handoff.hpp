#pragma once
// One value handed from any thread to one waiting coroutine, or withdrawn before it comes. A
// withdrawn slot drops the late value without touching the waiter's executor, which may be gone by
// then (block_on's private context ends with its call).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velmora/io/asio.hpp"

namespace velmora {

template <class T>
class Handoff : public std::enable_shared_from_this<Handoff<T>> {
 public:
  static std::shared_ptr<Handoff> create() { return std::shared_ptr<Handoff>(new Handoff()); }

  // The value, or nothing once withdrawn. One waiter, once.
  awaitable<std::optional<T>> wait() {
    auto initiate = [self = this->shared_from_this()](auto handler) {
      auto work = asio::make_work_guard(asio::get_associated_executor(handler));
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      std::unique_lock lock(self->mutex_);
      self->resume_ = [shared, work = std::move(work)](std::optional<T> value) mutable {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
        work.reset();
      };
      if (self->ready_) self->finish_locked(lock);
    };
    co_return co_await asio::async_initiate<decltype(use_awaitable), void(std::optional<T>)>(std::move(initiate),
                                                                                           use_awaitable);
  }

  // Any thread; ignored after a withdrawal or an earlier delivery.
  void deliver(T value) { settle(std::optional<T>(std::move(value))); }
  void withdraw() { settle(std::nullopt); }

 private:
  Handoff() = default;

  void settle(std::optional<T> value) {
    std::unique_lock lock(mutex_);
    if (ready_) return;
    ready_ = true;
    value_ = std::move(value);
    finish_locked(lock);
  }

  void finish_locked(std::unique_lock<std::mutex>& lock) {
    if (!resume_) return;
    auto resume = std::exchange(resume_, nullptr);
    auto value = std::move(value_);
    lock.unlock();
    resume(std::move(value));
  }

  std::mutex mutex_;
  bool ready_ = false;
  std::optional<T> value_;
  std::function<void(std::optional<T>)> resume_;
};

}  // namespace velmora
