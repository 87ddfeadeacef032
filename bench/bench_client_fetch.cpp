// A native driver fetching a 256 MiB result, against raw loopback TCP carrying the same bytes from
// the same actor-host process, in alternating rounds (the aim: at least 0.6 of the raw
// throughput). The actor host runs in a child process so that the driver's memory can be read
// alone: its peak resident size during a fetch above its idle footprint (the aim: under 1.2 times
// the result size).
//
//   build/bench_client_fetch [rounds, default 3] [MiB, default 256]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_server_support.hpp"
#include "velmora/driver/client_runtime.hpp"

namespace velmora::bench {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::uint64_t resident(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

Bytes pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return Bytes::from_vector(std::move(bytes));
}

struct HostPorts {
  unsigned short raw, actor;
};

// The child: the actor host holding the result, and a raw sender of as many bytes on another port.
[[noreturn]] void host(std::size_t size, int to_parent) {
  const ReadyActor actor = ready_actor(pattern(size));
  const Bytes raw_bytes = pattern(size);
  asio::io_context io;
  tcp::acceptor raw(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const HostPorts ports{raw.local_endpoint().port(), actor.server.addr.port()};
  (void)!write(to_parent, &ports, sizeof ports);
  for (;;) {
    tcp::socket socket = raw.accept();
    asio::write(socket, asio::buffer(raw_bytes.data(), raw_bytes.size()));
  }
}

// Raw TCP at its best: one connection, read to end of stream into memory already touched.
double raw_seconds(unsigned short port, std::vector<char>& into) {
  asio::io_context io;
  tcp::socket socket(io);
  const auto start = Clock::now();
  socket.connect({asio::ip::address_v4::loopback(), port});
  std::size_t got = 0;
  for (;;) {
    beast::error_code ec;
    got += socket.read_some(asio::buffer(into.data() + got, into.size() - got), ec);
    if (ec == asio::error::eof) break;
    if (ec) throw beast::system_error(ec);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double fetch_seconds(ClientRuntime& client, const OwnerRef& ref, std::size_t size) {
  const auto start = Clock::now();
  auto result = block_on(client.fetch(ref, Duration::from_secs(60)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) throw std::runtime_error(result.error().to_string());
  if (result->body.size() != size) throw std::runtime_error("short result");
  return seconds;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora;
  using namespace velmora::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::size_t size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256) << 20;

  int up[2];
  if (pipe(up) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) host(size, up[1]);
  HostPorts ports{};
  (void)!read(up[0], &ports, sizeof ports);

  auto client = ClientRuntime::create(TransportConfig{});
  const OwnerRef ref{"127.0.0.1:" + std::to_string(ports.actor), kReadyTask, ActorId{}};
  // Idle: the runtime running and a connection in the pool, no result held.
  (void)block_on(client->transport()->get_text(ref.endpoint, "/health"));
  const std::uint64_t idle = resident("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM counts from here
  const double first = fetch_seconds(*client, ref, size);
  const std::uint64_t peak = resident("VmHWM");

  std::vector<char> into(size + (1 << 20), 1);
  double best_raw = 1e9, best_fetch = first;
  for (int round = 0; round < rounds; ++round) {
    const double raw = raw_seconds(ports.raw, into);
    const double fetched = fetch_seconds(*client, ref, size);
    std::printf("round %d: raw TCP %.0f MiB/s, fetch %.0f MiB/s, ratio %.2f\n", round + 1, (size >> 20) / raw,
                (size >> 20) / fetched, raw / fetched);
    best_raw = std::min(best_raw, raw);
    best_fetch = std::min(best_fetch, fetched);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  const double above_idle = static_cast<double>(peak > idle ? peak - idle : 0);
  std::printf("best: raw TCP %.0f MiB/s, fetch of a %zu MiB result %.0f MiB/s, ratio %.2f (aim >= 0.60) %s\n",
              (size >> 20) / best_raw, size >> 20, (size >> 20) / best_fetch, best_raw / best_fetch,
              best_raw / best_fetch >= 0.6 ? "ok" : "MISSED");
  std::printf("driver memory: idle %.0f MiB, peak during a fetch %.0f MiB, above idle %.2f x the result (aim < 1.20) %s\n",
              idle / 1048576.0, peak / 1048576.0, above_idle / static_cast<double>(size),
              above_idle / static_cast<double>(size) < 1.2 ? "ok" : "MISSED");
  return 0;
}
