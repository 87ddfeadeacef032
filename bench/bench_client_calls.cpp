// What one call costs a native driver, and how calls scale with threads.
//
// A call is submit + fetch of a 100-byte body against a native actor whose executor completes each
// call at once: two HTTP exchanges plus the hand-off to the executor. Its time is set against one
// bare Beast POST round trip on a kept-alive connection to the same server (a release of an unknown
// id, which the actor answers at once). Then 1 and 64 threads each run that loop against the one
// actor for a while, and the calls per second of both are compared. The CPU time a call costs is
// the whole process's (driver and actor together) over the sequential calls.
//
//   build/bench_client_calls [seconds per throughput run, default 2] [idle connections per peer, default 4]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <memory>
#include <vector>

#include "../tests/cpp/driver/client_native_host.hpp"
#include "velmora/core/proto.hpp"
#include "velmora/driver/client_runtime.hpp"
#include "velmora/io/io_runtime.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// The machine may be shared: both sides of each ratio are measured in alternating rounds and the
// medians compared. Each runtime worker serves its own share of the connections, and on a virtual
// machine how fast a worker wakes depends on where the scheduler has put it: so each side uses one
// connection per worker (bare connections, and clients with a connection each) and the medians are
// taken over all of them.
constexpr int kRounds = 5;
constexpr int kPerRound = 1000;
constexpr int kConnections = IoRuntime::kWorkerThreads;
const std::string kBody(100, 'b');

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The leanest HTTP/1.1 exchange there is: a synchronous Beast client on a kept-alive connection,
// releasing an id the actor never had.
class BarePost {
 public:
  explicit BarePost(const asio::ip::tcp::endpoint& server) : socket_(io_) {
    socket_.connect(server);
    socket_.set_option(asio::ip::tcp::no_delay(true));
    auto release = Envelope{Fetch{TaskId{Id{9, 9}}, 0, false}}.into_message({})->encode_to_vec(Limits{});
    request_ = {http::verb::post, "/task/release", 11};
    request_.set(http::field::host, "127.0.0.1");
    request_.set(http::field::content_type, "application/x-velmora");
    request_.body() = std::string(release->as_string_view());
    request_.prepare_payload();
  }

  // Seconds per round trip.
  double measure(int round_trips) {
    const auto start = Clock::now();
    for (int i = 0; i < round_trips; ++i) {
      http::write(socket_, request_);
      http::response<http::string_body> response;
      http::read(socket_, buffer_, response);
    }
    return seconds_since(start) / round_trips;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
};

// The same exchange as BarePost through the transport client: what the client itself adds.
double transport_round_trip(TransportClient& transport, const std::string& endpoint, int round_trips) {
  const Message release = *Envelope{Fetch{TaskId{Id{9, 9}}, 0, false}}.into_message({});
  const auto start = Clock::now();
  for (int i = 0; i < round_trips; ++i) {
    auto reply = block_on(transport.request(endpoint, "/task/release", release));
    if (!reply) throw std::runtime_error(reply.error().to_string());
  }
  return seconds_since(start) / round_trips;
}

void one_call(ClientRuntime& client, ActorId actor) {
  auto ref = block_on(client.submit(actor, "echo", Bytes::copy_from(kBody), {}));
  if (!ref) throw std::runtime_error(ref.error().to_string());
  auto result = block_on(client.fetch(*ref, Duration::from_secs(10)));
  if (!result) throw std::runtime_error(result.error().to_string());
}

// User and system time of the whole process (driver and actor alike), in seconds.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

struct Sequential {
  double seconds_per_call;
  double cpu_seconds_per_call;
};

Sequential sequential_calls(ClientRuntime& client, ActorId actor, int calls) {
  const auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  for (int i = 0; i < calls; ++i) one_call(client, actor);
  return {seconds_since(start) / calls, (process_cpu_seconds() - cpu_start) / calls};
}

double calls_per_second(ClientRuntime& client, ActorId actor, int threads, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      long mine = 0;
      for (; !stop; ++mine) one_call(client, actor);
      calls += mine;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  return calls / seconds_since(start);
}

void verdict(const char* what, double value, const char* relation, double target, bool met) {
  std::printf("%-48s %7.3f (target %s %.1f) %s\n", what, value, relation, target, met ? "ok" : "MISSED");
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  test::NativeActorHost host;
  TransportConfig config;
  if (argc > 2) config.connections_per_peer = static_cast<std::size_t>(std::atoi(argv[2]));
  std::vector<std::shared_ptr<ClientRuntime>> clients;
  std::vector<std::unique_ptr<BarePost>> bare_posts;
  // The server hands connections to its workers in turn: four in a row land on all four.
  for (int i = 0; i < kConnections; ++i) bare_posts.push_back(std::make_unique<BarePost>(host.addr()));
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(ClientRuntime::create(config));
    clients.back()->register_actor(host.id(), host.endpoint());
    sequential_calls(*clients.back(), host.id(), 1);
  }
  auto& client = clients.front();

  std::vector<double> bare, exchange, call, call_cpu, single, many;
  for (int i = 0; i < kConnections; ++i) {  // warm-up
    bare_posts[i]->measure(kPerRound);
    sequential_calls(*clients[i], host.id(), kPerRound);
  }
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kConnections; ++i) {
      bare.push_back(bare_posts[i]->measure(kPerRound));
      exchange.push_back(transport_round_trip(*clients[i]->transport(), host.endpoint(), kPerRound));
      const Sequential calls = sequential_calls(*clients[i], host.id(), kPerRound);
      call.push_back(calls.seconds_per_call);
      call_cpu.push_back(calls.cpu_seconds_per_call);
    }
  }
  for (int round = 0; round < 3; ++round) {
    single.push_back(calls_per_second(*client, host.id(), 1, seconds));
    many.push_back(calls_per_second(*client, host.id(), 64, seconds));
  }
  const double b = median(bare), e = median(exchange), c = median(call), s = median(single), m = median(many);

  std::printf("connections (one per worker) %5d, idle connections kept per peer %zu\n", kConnections,
              config.connections_per_peer);
  std::printf("bare Beast POST round trip        %8.1f us\n", b * 1e6);
  std::printf("the same through the transport client %4.1f us (%.2f x bare)\n", e * 1e6, e / b);
  std::printf("submit + fetch of a 100-byte call %8.1f us\n", c * 1e6);
  std::printf("CPU time per call (whole process) %8.1f us\n", median(call_cpu) * 1e6);
  std::printf("calls per second, 1 thread        %8.0f\n", s);
  std::printf("calls per second, 64 threads      %8.0f\n\n", m);
  verdict("ratio call / bare round trip", c / b, "<=", 2.5, c / b <= 2.5);
  verdict("ratio calls per second, 64 threads / 1 thread", m / s, ">=", 3.0, m / s >= 3.0);
  return 0;
}
