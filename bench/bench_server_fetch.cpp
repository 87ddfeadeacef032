// Requests per second of fetching a ready 1 KiB result over 8 keep-alive connections, against a
// bare Beast server on the same runtime that answers every POST with a fixed 1 KiB body. Both are
// driven by the same native load generator in the same run, in alternating rounds; the closing
// lines print the figures and their ratio (the aim: at least 0.8).
//
//   build/bench_server_fetch [seconds per round, default 3] [rounds, default 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_server_support.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora::bench {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 8;
constexpr std::size_t kResultSize = 1024;

// The baseline: a minimal Beast server, no routing, no framing, a fixed body.
awaitable<void> bare_connection(tcp::socket socket, std::shared_ptr<const std::string> body) {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    http::response<http::string_body> response(http::status::ok, request.version());
    response.body() = *body;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    co_await http::async_write(socket, response, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

awaitable<void> bare_accept(tcp::acceptor acceptor, std::shared_ptr<const std::string> body) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
    socket.set_option(tcp::no_delay(true));
    auto executor = socket.get_executor();
    asio::co_spawn(executor, bare_connection(std::move(socket), body), asio::detached);
  }
}

tcp::endpoint start_bare_server() {
  auto& context = shared_runtime().context();
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const tcp::endpoint addr = acceptor.local_endpoint();
  auto body = std::make_shared<const std::string>(kResultSize, 'r');
  asio::co_spawn(context, bare_accept(std::move(acceptor), std::move(body)), asio::detached);
  return addr;
}

// One blocking keep-alive connection per thread, each sending the same POST back to back.
double requests_per_second(const tcp::endpoint& server, const std::string& request, std::chrono::seconds span) {
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> failed{false};
  const auto deadline = Clock::now() + span;
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&] {
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect(server);
      socket.set_option(tcp::no_delay(true));
      beast::flat_buffer buffer;
      std::uint64_t done = 0;
      while (Clock::now() < deadline) {
        asio::write(socket, asio::buffer(request));
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        if (response.result_int() != 200 || response.body().size() < kResultSize) failed = true;
        ++done;
      }
      total += done;
    });
  }
  const auto started = Clock::now();
  for (auto& t : threads) t.join();
  if (failed) throw std::runtime_error("a request was not answered 200 with the result");
  return static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora::bench;
  const std::chrono::seconds span(argc > 1 ? std::atoi(argv[1]) : 3);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  const auto bare = start_bare_server();
  const ReadyActor host = ready_actor(velmora::Bytes::copy_from(std::string(kResultSize, 'r')));
  const std::string bare_request = post_request("/", "x");
  const std::string fetch_request = post_request("/task/fetch", fetch_body());

  requests_per_second(bare, bare_request, std::chrono::seconds(1));  // warm-up
  requests_per_second(host.server.addr, fetch_request, std::chrono::seconds(1));
  double best_bare = 0, best_fetch = 0;
  for (int round = 0; round < rounds; ++round) {
    const double b = requests_per_second(bare, bare_request, span);
    const double f = requests_per_second(host.server.addr, fetch_request, span);
    std::printf("round %d: bare Beast %.0f req/s, fetch %.0f req/s, ratio %.2f\n", round + 1, b, f, f / b);
    best_bare = std::max(best_bare, b);
    best_fetch = std::max(best_fetch, f);
  }
  std::printf("best: bare Beast %.0f req/s, fetch of a ready 1 KiB result %.0f req/s, ratio %.2f (aim >= 0.80)\n",
              best_bare, best_fetch, best_fetch / best_bare);
  return 0;
}
