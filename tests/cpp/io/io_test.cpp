#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "velmora/io/io_runtime.hpp"
#include "velmora/io/notify.hpp"

namespace velmora {
namespace {

// Calls `visit` with the /proc folder of each thread of this process named `name`.
template <class Visit>
void for_threads_named(const std::string& name, Visit visit) {
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string folder = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(folder + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) visit(folder);
  }
  closedir(dir);
}

int threads_named(const std::string& name) {
  int count = 0;
  for_threads_named(name, [&](const std::string&) { ++count; });
  return count;
}

// How often the runtime's threads have gone to sleep and been woken again, all together.
long runtime_wake_ups() {
  long total = 0;
  for_threads_named(IoRuntime::kThreadName, [&](const std::string& folder) {
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  });
  return total;
}

std::optional<Instant> after_ms(int ms) { return deadline_after(Duration::from_millis(ms)); }

TEST(IoRuntime, StartsFourNamedWorkersOnce) {
  ASSERT_TRUE(io_runtime().ok());
  ASSERT_TRUE(io_runtime().ok());
  EXPECT_EQ(threads_named("velmora-io"), 4);
}

TEST(IoRuntime, BlockOnRunsOnCallerWhileTimersLiveOnSharedContext) {
  const auto caller = std::this_thread::get_id();
  auto op = [&]() -> awaitable<int> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    asio::steady_timer timer(shared_runtime().context(), std::chrono::milliseconds(5));
    co_await timer.async_wait(use_awaitable);
    EXPECT_EQ(std::this_thread::get_id(), caller);
    co_return 42;
  };
  EXPECT_EQ(block_on(op()), 42);
}

TEST(IoRuntime, BlockOnFromRuntimeThreadIsRefused) {
  std::promise<bool> refused;
  asio::post(shared_runtime().context(), [&] {
    try {
      block_on([]() -> awaitable<void> { co_return; }());
      refused.set_value(false);
    } catch (const InternalFailure&) {
      refused.set_value(true);
    }
  });
  EXPECT_TRUE(refused.get_future().get());
}

TEST(IoRuntime, BlockingJobsRunOffTheWorkersAndReportBack) {
  auto op = []() -> awaitable<std::string> {
    co_return co_await run_blocking([] { return std::string(on_runtime_thread() ? "pool" : "caller"); });
  };
  EXPECT_EQ(block_on(op()), "pool");
}

TEST(Notify, PermitIsStoredOnceAndConsumedByNextWait) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // still one permit
  auto first = [&]() -> awaitable<bool> { co_return co_await notify.waiter().wait(after_ms(1000)); };
  auto second = [&]() -> awaitable<bool> { co_return co_await notify.waiter().wait(after_ms(20)); };
  EXPECT_TRUE(block_on(first()));
  EXPECT_FALSE(block_on(second()));
}

TEST(Notify, WakeBetweenRegistrationAndWaitIsKept) {
  Notify notify;
  auto op = [&]() -> awaitable<bool> {
    auto waiter = notify.waiter();
    notify.notify_all();
    co_return co_await waiter.wait(after_ms(1000));
  };
  EXPECT_TRUE(block_on(op()));
}

TEST(Notify, NotifyAllWakesEveryWaiterAcrossThreads) {
  Notify notify;
  std::atomic<int> woken{0}, registered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto op = [&]() -> awaitable<bool> {
        auto waiter = notify.waiter();
        ++registered;
        co_return co_await waiter.wait(after_ms(5000));
      };
      woken += block_on(op());
    });
  while (registered < 4) std::this_thread::yield();
  notify.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken, 4);
}

TEST(Notify, DroppedPickedWaiterPassesWakeOn) {
  Notify notify;
  auto op = [&]() -> awaitable<bool> {
    auto late = notify.waiter();
    {
      auto early = notify.waiter();
      notify.notify_one();  // picks `early`, which is then dropped unused
    }
    co_return co_await late.wait(after_ms(1000));
  };
  EXPECT_TRUE(block_on(op()));
}

// An executor's next_task is such a wait: its deadline must not cost a runtime worker a wake-up
// each time a call ends it early.
TEST(Notify, WaitEndedBeforeItsDeadlineWakesNoWorker) {
  ASSERT_TRUE(io_runtime().ok());
  Notify notify;
  std::atomic<bool> waiting{false};
  auto op = [&]() -> awaitable<bool> {
    auto waiter = notify.waiter();
    waiting = true;
    co_return co_await waiter.wait(after_ms(10'000));
  };
  constexpr int kWaits = 20;
  const long before = runtime_wake_ups();
  for (int i = 0; i < kWaits; ++i) {
    waiting = false;
    std::thread notifier([&] {
      while (!waiting) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      notify.notify_one();
    });
    EXPECT_TRUE(block_on(op()));
    notifier.join();
  }
  EXPECT_LT(runtime_wake_ups() - before, kWaits / 4);
}

TEST(Notify, DeadlineEndsTheWait) {
  Notify notify;
  const auto start = Instant::now();
  auto op = [&]() -> awaitable<bool> { co_return co_await notify.waiter().wait(after_ms(30)); };
  EXPECT_FALSE(block_on(op()));
  EXPECT_GE(Instant::now().saturating_since(start), Duration::from_millis(29));
}

// Keeps its executor busy, one handler after another, while `on` holds.
struct BusyLoop {
  asio::any_io_executor executor;
  std::shared_ptr<bool> on;
  void operator()() const {
    if (*on) asio::post(executor, *this);
  }
};

TEST(Notify, DeadlineEndsTheWaitOfABusyCaller) {
  Notify notify;
  auto op = [&]() -> awaitable<bool> {
    const auto on = std::make_shared<bool>(true);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    BusyLoop{executor, on}();
    const bool woken = co_await notify.waiter().wait(after_ms(20));
    *on = false;
    co_return woken;
  };
  EXPECT_FALSE(block_on(op()));
}

}  // namespace
}  // namespace velmora
