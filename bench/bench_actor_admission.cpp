// Calls admitted per second over one keep-alive connection by an actor that has already seen 1,000
// callers and by one that has seen 100,000, measured in the same run in alternating rounds. An
// executor thread on each actor takes every call as it becomes runnable and drops its result, so
// that only admission is timed. A call's admission must cost the same however many callers the
// actor has seen: the closing line prints the ratio of the two rates (the aim: within 1.2x, that
// is at least 0.83).
//
//   build/bench_actor_admission [seconds per round, default 2] [rounds, default 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "bench_server_support.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora::bench {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFewCallers = 1000;
constexpr std::size_t kManyCallers = 100000;
constexpr CallerId kBenchCaller{{0xbe, 0xca}};

Message call_message(std::uint64_t task, CallerId caller, std::uint64_t seq) {
  return build_call(TaskId{{0x7a, task}}, ActorId{}, caller, seq, "m", Bytes::copy_from("arguments"), {}, true)
      .value();
}

// An actor host with an executor that drops every call it takes, after `callers` callers have
// each sent it one call.
class DrainedActor {
 public:
  explicit DrainedActor(std::size_t callers) {
    ActorConfig config;
    config.max_pending_calls = kManyCallers * 2;
    actor_ = std::make_shared<ActorRuntime>(config);
    executor_ = std::thread([this] { drain(); });
    for (std::uint64_t i = 0; i < callers; ++i) {
      block_on(actor_->handle("/actor/call", call_message(next_task_++, CallerId{{0xc0, i + 1}}, 0)));
    }
    auto server = serve(actor_, ServerConfig{config.bind, config.limits});
    if (!server) throw std::runtime_error("cannot serve: " + server.error().message());
    server_.emplace(std::move(*server));
  }

  ~DrainedActor() {
    stop_ = true;
    executor_.join();
  }

  // Calls of one further caller, sent back to back over one connection for `span`.
  double admissions_per_second(std::chrono::seconds span) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(server_->addr);
    socket.set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    std::uint64_t done = 0;
    const auto started = Clock::now();
    const auto deadline = started + span;
    while (Clock::now() < deadline) {
      const Message message = call_message(next_task_++, kBenchCaller, next_seq_++);
      const std::string body(message.encode_to_vec(Limits::defaults()).value().as_string_view());
      asio::write(socket, asio::buffer(post_request("/actor/call", body)));
      http::response<http::string_body> response;
      http::read(socket, buffer, response);
      if (response.result_int() != 200) throw std::runtime_error("a call was refused: " + response.body());
      ++done;
    }
    return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - started).count();
  }

 private:
  void drain() {
    while (!stop_) {
      auto task = block_on(actor_->next_task_timeout(Duration::from_millis(50)));
      if (task) actor_->store()->release(task->task_id);
    }
  }

  std::shared_ptr<ActorRuntime> actor_;
  std::optional<RunningServer> server_;
  std::thread executor_;
  std::atomic<bool> stop_{false};
  std::uint64_t next_task_ = 1;
  std::uint64_t next_seq_ = 0;
};

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora::bench;
  const std::chrono::seconds span(argc > 1 ? std::atoi(argv[1]) : 2);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  DrainedActor few(kFewCallers);
  DrainedActor many(kManyCallers);
  few.admissions_per_second(std::chrono::seconds(1));  // warm-up
  many.admissions_per_second(std::chrono::seconds(1));
  double best_few = 0, best_many = 0;
  for (int round = 0; round < rounds; ++round) {
    const double f = few.admissions_per_second(span);
    const double m = many.admissions_per_second(span);
    std::printf("round %d: %zu callers seen %.0f calls/s, %zu callers seen %.0f calls/s, ratio %.2f\n", round + 1,
                kFewCallers, f, kManyCallers, m, m / f);
    best_few = std::max(best_few, f);
    best_many = std::max(best_many, m);
  }
  std::printf("best: %zu callers seen %.0f calls/s, %zu callers seen %.0f calls/s, ratio %.2f (aim >= 0.83)\n",
              kFewCallers, best_few, kManyCallers, best_many, best_many / best_few);
  return 0;
}
