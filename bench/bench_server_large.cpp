// A 256 MiB result served by fetch, against a raw loopback TCP transfer of the same bytes from the
// same server process, read by the same client loop in alternating rounds (the aim: at least 0.6
// of the raw throughput). The server runs in a child process so that its memory can be read
// alone: its peak resident size while serving, above its idle footprint with the result stored
// (the aim: under 1.2 times the result size).
//
//   build/bench_server_large [rounds, default 3] [MiB, default 256]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_server_support.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora::bench {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Resident sizes from /proc/self/status, in bytes.
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// From here on VmHWM is the peak since this moment.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

Bytes filled(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return Bytes::from_vector(std::move(bytes));
}

// The raw baseline: every connection gets the bytes, then end of stream, written as the server
// writes its replies: from a runtime worker, on a no-delay socket, each write offering all that is
// left (asio::async_write would cut the writes to 64 KiB).
awaitable<void> serve_raw(tcp::acceptor acceptor, Bytes bytes) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    socket.set_option(tcp::no_delay(true));
    for (std::size_t sent = 0; sent < bytes.size();) {
      sent += co_await socket.async_write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), use_awaitable);
    }
  }
}

struct Ports {
  unsigned short raw, http;
};

// The child: holds the result, serves it both ways, answers the parent's questions on a pipe.
[[noreturn]] void run_server(std::size_t size, int to_parent, int from_parent) {
  const ReadyActor host = ready_actor(filled(size));
  tcp::acceptor raw(shared_runtime().context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const Ports ports{raw.local_endpoint().port(), host.server.addr.port()};
  // About the size of the framed reply.
  asio::co_spawn(shared_runtime().context(), serve_raw(std::move(raw), filled(size + 64)), asio::detached);

  const std::uint64_t idle = status_bytes("VmRSS");
  reset_peak();
  (void)!write(to_parent, &ports, sizeof ports);
  (void)!write(to_parent, &idle, sizeof idle);
  char ask;
  (void)!read(from_parent, &ask, 1);  // the parent is done
  const std::uint64_t peak = status_bytes("VmHWM");
  (void)!write(to_parent, &peak, sizeof peak);
  _exit(0);
}

// Reads one whole reply into `into`: up to end of stream, or for HTTP to the end of its body.
std::size_t read_reply(tcp::socket& socket, std::vector<char>& into, bool http_reply) {
  std::size_t got = 0, wanted = SIZE_MAX;
  for (;;) {
    beast::error_code ec;
    got += socket.read_some(asio::buffer(into.data() + got, into.size() - got), ec);
    if (ec == asio::error::eof) return got;
    if (ec) throw beast::system_error(ec);
    if (http_reply && wanted == SIZE_MAX) {
      const std::string_view head(into.data(), got);
      const auto end = head.find("\r\n\r\n");
      const auto length = head.find("Content-Length: ");
      if (end != std::string_view::npos && length != std::string_view::npos) {
        wanted = end + 4 + std::stoull(std::string(head.substr(length + 16, 20)));
      }
    }
    if (got >= wanted) return got;
  }
}

double seconds_for(const tcp::endpoint& server, const std::string& request, std::vector<char>& into,
                   std::size_t at_least) {
  asio::io_context io;
  tcp::socket socket(io);
  const auto started = Clock::now();
  socket.connect(server);
  if (!request.empty()) asio::write(socket, asio::buffer(request));
  const std::size_t got = read_reply(socket, into, !request.empty());
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (got < at_least) throw std::runtime_error("short reply: " + std::to_string(got) + " bytes");
  return seconds;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::size_t size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256) << 20;

  int up[2], down[2];
  if (pipe(up) != 0 || pipe(down) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) run_server(size, up[1], down[0]);

  Ports ports{};
  std::uint64_t idle = 0, peak = 0;
  (void)!read(up[0], &ports, sizeof ports);
  (void)!read(up[0], &idle, sizeof idle);
  const auto loopback = velmora::asio::ip::address_v4::loopback();
  const std::string fetch = post_request("/task/fetch", fetch_body());
  std::vector<char> into(size + (1 << 20));

  double best_raw = 1e9, best_fetch = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const double raw = seconds_for({loopback, ports.raw}, "", into, size);
    const double fetched = seconds_for({loopback, ports.http}, fetch, into, size);
    std::printf("round %d: raw TCP %.0f MiB/s, fetch %.0f MiB/s, ratio %.2f\n", round + 1, (size >> 20) / raw,
                (size >> 20) / fetched, raw / fetched);
    best_raw = std::min(best_raw, raw);
    best_fetch = std::min(best_fetch, fetched);
  }
  (void)!write(down[1], "q", 1);
  (void)!read(up[0], &peak, sizeof peak);
  waitpid(child, nullptr, 0);

  const double above_idle = static_cast<double>(peak > idle ? peak - idle : 0);
  std::printf("best: raw TCP %.0f MiB/s, fetch of a %zu MiB result %.0f MiB/s, ratio %.2f (aim >= 0.60)\n",
              (size >> 20) / best_raw, size >> 20, (size >> 20) / best_fetch, best_raw / best_fetch);
  std::printf("server memory: idle %.0f MiB with the result stored, peak %.0f MiB, peak above idle %.0f MiB = %.2f x "
              "the result (aim < 1.20)\n",
              idle / 1048576.0, peak / 1048576.0, above_idle / 1048576.0, above_idle / static_cast<double>(size));
  return 0;
}
