#include "velmora/io/io_runtime.hpp"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>

#include "velmora/core/os_error.hpp"
#include "velmora/core/process.hpp"
#include "velmora/io/spin.hpp"

namespace velmora {
namespace {

thread_local bool t_on_runtime_thread = false;
thread_local asio::io_context* t_own_context = nullptr;  // a worker's own context

void enter_runtime_thread() {
  t_on_runtime_thread = true;
  pthread_setname_np(pthread_self(), IoRuntime::kThreadName);
}

// A worker whose recent idle spells were short polls its context before it sleeps in the reactor,
// so that the next request of a busy connection finds it awake. One worker at a time: a second
// spinner would mostly take a CPU from the threads doing the work.
[[noreturn]] void run_worker(asio::io_context& context) {
  static constinit SpinPlaces worker_places(1);
  SpinGauge idle_spells;
  const auto work_came = [&] { return context.poll() > 0; };
  for (;;) {
    if (work_came()) continue;
    GaugedWait idle(idle_spells);
    if (!idle.spin(work_came, std::nullopt, &worker_places)) context.run_one();
  }
}

}  // namespace

// Threads start when there is work and no idle thread, and end after 10 s without work.
struct IoRuntime::BlockingPool {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> jobs;
  int threads = 0;
  int idle = 0;

  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex);
    jobs.push_back(std::move(job));
    if (idle > 0 || threads >= kMaxBlockingThreads) {
      work_ready.notify_one();
      return;
    }
    ++threads;
    lock.unlock();
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      // The queued job waits for a thread that is already running; only if none runs is it stuck,
      // which a process out of threads cannot avoid.
      std::lock_guard again(mutex);
      --threads;
    }
  }

  void run() {
    enter_runtime_thread();
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      const bool got = work_ready.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs.empty(); });
      --idle;
      if (!got) break;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    --threads;
  }
};

IoRuntime::IoRuntime() : blocking_(std::make_unique<BlockingPool>()) {}

asio::io_context& IoRuntime::context() { return t_own_context ? *t_own_context : next_context(); }

asio::io_context& IoRuntime::next_context() {
  return workers_[next_worker_.fetch_add(1, std::memory_order_relaxed) % kWorkerThreads].context;
}

bool IoRuntime::owns(const asio::io_context& context) const {
  for (const auto& worker : workers_) {
    if (&worker.context == &context) return true;
  }
  return false;
}

// Never reached for the shared runtime, which lives until the process exits.
IoRuntime::~IoRuntime() = default;

std::optional<std::string> IoRuntime::start() {
  // Asio creates the I/O driver and the timer service on the first timer or socket, which would be
  // inside some later operation, where its failure could be neither remembered nor reported as the
  // runtime's. A timer made here creates both now.
  try {
    for (auto& worker : workers_) {
      asio::steady_timer creates_the_driver(worker.context);
    }
  } catch (const boost::system::system_error& e) {
    return os_error_text(e.code().value());
  }
  // The workers never run out of work: the guards are never released, as the runtime is never shut down.
  for (auto& worker : workers_) worker.keep_running.emplace(worker.context.get_executor());
  // Return only once every worker is named, so callers see the runtime's threads as they will stay.
  std::latch named(kWorkerThreads);
  for (int i = 0; i < kWorkerThreads; ++i) {
    try {
      std::thread([&named, &worker = workers_[i]] {
        enter_runtime_thread();
        t_own_context = &worker.context;
        named.count_down();
        run_worker(worker.context);
      }).detach();
    } catch (const std::system_error& e) {
      for (int missing = i; missing < kWorkerThreads; ++missing) named.count_down();
      named.wait();
      return os_error_text(e.code().value());
    }
  }
  named.wait();
  return std::nullopt;
}

void IoRuntime::spawn_blocking(std::function<void()> job) { blocking_->submit(std::move(job)); }

Result<std::shared_ptr<IoRuntime>, std::string> io_runtime() {
  // Built once per process; concurrent first callers wait for the one build. Leaked on purpose: its
  // threads run until the process exits, so nothing may destroy it under them. A forked child has
  // none of those threads, and its copy shares the parent's epoll instances, where a socket it
  // registered would reach the parent's workers with a pointer into the child's memory: the child
  // builds a runtime of its own and never touches the inherited one.
  static constinit PerProcess<Result<std::shared_ptr<IoRuntime>, std::string>> slot([] {
    auto runtime = std::shared_ptr<IoRuntime>(new IoRuntime(), [](IoRuntime*) {});
    if (auto failure = runtime->start()) return Result<std::shared_ptr<IoRuntime>, std::string>(Err{*failure});
    return Result<std::shared_ptr<IoRuntime>, std::string>(std::move(runtime));
  });
  return slot.get();
}

IoRuntime& shared_runtime() {
  auto runtime = io_runtime();
  if (!runtime) throw InternalFailure("failed to start the velmora runtime: " + runtime.error());
  return **runtime;
}

bool on_runtime_thread() { return t_on_runtime_thread; }

namespace detail {
// One handler at a time, so that an alarm falls due between any two, however busy the context.
void run_caller_context(asio::io_context& local, CallerAlarms& alarms) {
  while (!local.stopped()) {
    if (alarms.ring_due()) continue;
    if (const auto earliest = alarms.earliest()) {
      local.run_one_until(earliest->to_steady());
    } else {
      local.run_one();
    }
  }
}

void refuse_block_on_runtime_thread() {
  if (t_on_runtime_thread) throw InternalFailure("cannot block on the velmora runtime from one of its own threads");
}
}  // namespace detail

}  // namespace velmora
