#pragma once
// The process-wide asynchronous runtime: four "velmora-io" threads, built on first use and never
// destroyed, plus on-demand blocking threads for work that must not stall them (name lookups).
// Callers outside the runtime wait with block_on: the operation runs on a private io_context on the
// calling thread while its sockets and timers live on the runtime, so the caller does its own
// waiting and no worker is tied up. The deadlines of its waits are kept by the calling thread too
// (caller_alarms.hpp). A worker whose idle spells have been short polls for a moment before it
// sleeps (spin.hpp).
//
// Each worker runs an io_context of its own. With one context shared by four threads, every event
// and every handler posted had the threads waking one another to take turns at the event loop:
// eight futex calls for one HTTP exchange, each a costly wake-up where waking an idle CPU is slow
// (virtual machines). Now an object made on a worker lives on that worker's context, so a
// connection, its timers and the coroutine serving it stay on one thread; objects made elsewhere,
// and accepted connections, are spread over the workers in turn.
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "velmora/core/result.hpp"
#include "velmora/io/asio.hpp"
#include "velmora/io/caller_alarms.hpp"

namespace velmora {

class IoRuntime {
 public:
  static constexpr int kWorkerThreads = 4;
  static constexpr int kMaxBlockingThreads = 512;
  static constexpr const char* kThreadName = "velmora-io";

  // The context for a new I/O object or task: the calling worker's own, or elsewhere the next in turn.
  asio::io_context& context();
  // The next context in turn, wherever the caller runs (to spread connections over the workers).
  asio::io_context& next_context();
  asio::io_context::executor_type executor() { return context().get_executor(); }
  // True for the context of one of this runtime's workers.
  bool owns(const asio::io_context& context) const;

  // Runs `job` on a blocking thread (started on demand, at most 512, ending after 10 s idle).
  void spawn_blocking(std::function<void()> job);

  IoRuntime();
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;
  ~IoRuntime();

 private:
  friend Result<std::shared_ptr<IoRuntime>, std::string> io_runtime();
  std::optional<std::string> start();

  struct BlockingPool;
  struct Worker {
    Worker() : context(1) {}
    asio::io_context context;  // run by this worker alone
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  };
  std::array<Worker, kWorkerThreads> workers_;
  std::atomic<unsigned> next_worker_{0};
  std::unique_ptr<BlockingPool> blocking_;
};

// Builds the runtime on the first call; a failed build is remembered and its text ("{} (os error
// {})") returned by every later call without retrying.
Result<std::shared_ptr<IoRuntime>, std::string> io_runtime();

// The shared runtime for code already inside it; throws InternalFailure if it could not be built.
IoRuntime& shared_runtime();

// True on the runtime's own worker and blocking threads.
bool on_runtime_thread();

// Awaits `job()` run on a blocking thread; the result comes back on the awaiting coroutine's executor.
template <class F>
awaitable<std::invoke_result_t<F>> run_blocking(F job) {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<R>, "run_blocking needs a value to hand back");
  auto initiate = [job = std::move(job)](auto handler) mutable {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
    shared_runtime().spawn_blocking([job = std::move(job), shared_handler, work = std::move(work)]() mutable {
      std::exception_ptr error;
      std::optional<R> value;
      try {
        value.emplace(job());
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = asio::get_associated_executor(*shared_handler);
      asio::post(executor, [shared_handler, error, value = std::move(value)]() mutable {
        (*shared_handler)(error, value ? std::move(*value) : R{});
      });
      work.reset();
    });
  };
  co_return co_await asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr, R)>(std::move(initiate),
                                                                                              use_awaitable);
}

namespace detail {
void refuse_block_on_runtime_thread();
// Runs block_on's private context until its operation is done, ringing its alarms.
void run_caller_context(asio::io_context& local, CallerAlarms& alarms);

template <class T, class Slot>
awaitable<void> store_into(awaitable<T> op, Slot* slot) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    slot->emplace();
  } else {
    slot->emplace(co_await std::move(op));
  }
}
}  // namespace detail

// Runs `op` to completion on the calling thread. Refused (InternalFailure) on a runtime thread,
// where it would deadlock the worker it runs on.
template <class T>
T block_on(awaitable<T> op) {
  detail::refuse_block_on_runtime_thread();
  CallerAlarms alarms;  // outlives the context, whose destruction may drop alarms still set
  const CallerAlarms::Scope alarms_of_this_call(alarms);
  asio::io_context local(1);
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, Unit, T>> result;
  asio::co_spawn(local, detail::store_into(std::move(op), &result), [&](std::exception_ptr e) { error = e; });
  detail::run_caller_context(local, alarms);
  if (error) std::rethrow_exception(error);
  if (!result) throw InternalFailure("blocking operation ended without a result");
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace velmora
