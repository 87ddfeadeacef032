#include "support/fake_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace velmora::test {
namespace {

constexpr int kPollMs = 20;

int listen_on_loopback(int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

SeenRequest parse_head(const std::string& head) {
  SeenRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space = line.find(' ', first_space + 1);
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, second_space - first_space - 1);
  while (line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string field = head.substr(start, line_end - start);
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) continue;
    std::string value = field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers[lower(field.substr(0, colon))] = value;
  }
  return request;
}

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string http_response(unsigned status, const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra_headers + "\r\n" + body;
}

Answer reply(unsigned status, const std::string& body) { return Answer{http_response(status, body)}; }

FakePeer::FakePeer(Script script, int backlog) : script_(std::move(script)) {
  listener_ = listen_on_loopback(backlog, &port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakePeer::~FakePeer() {
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections = std::move(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listener_);
}

std::string FakePeer::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> FakePeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakePeer::wait_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

bool FakePeer::wait_closed(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return closed_by_client_.load() >= n; });
}

bool FakePeer::pause_unless_closed(int fd, std::chrono::milliseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (!stopping() && std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, POLLIN | POLLRDHUP, 0};
    char byte;
    if (::poll(&ready, 1, kPollMs) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      note_client_closed();
      return false;
    }
  }
  return !stopping();
}

void FakePeer::note_client_closed() {
  std::lock_guard lock(mutex_);
  ++closed_by_client_;
  changed_.notify_all();
}

bool FakePeer::write_repeated(int fd, const std::string& pattern, std::uint64_t total) {
  std::uint64_t sent = 0;
  while (sent < total && !stopping()) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) continue;
    const std::size_t at = static_cast<std::size_t>(sent % pattern.size());
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(pattern.size() - at, total - sent));
    const ssize_t n = ::send(fd, pattern.data() + at, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      note_client_closed();
      return false;
    }
    sent += static_cast<std::uint64_t>(n);
    repeated_ += static_cast<std::uint64_t>(n);
  }
  return !stopping();
}

void FakePeer::accept_loop() {
  while (!stopping()) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) continue;
    if (!accepting_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int connection = accepted_++;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void FakePeer::serve(int fd, int connection) {
  std::string buffer;
  // More bytes into `buffer`: false at end of stream (counted as the client closing) or on stop.
  auto read_more = [&]() {
    while (!stopping()) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, kPollMs) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || errno != EINTR) {
        note_client_closed();
        return false;
      }
    }
    return false;
  };
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) return (void)::close(fd);
    }
    SeenRequest request = parse_head(buffer.substr(0, head_end + 2));
    const std::size_t body_length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (buffer.size() < head_end + 4 + body_length) {
      if (!read_more()) return (void)::close(fd);
    }
    request.body = buffer.substr(head_end + 4, body_length);
    buffer.erase(0, head_end + 4 + body_length);
    request.at = std::chrono::steady_clock::now();
    request.connection = connection;
    int index;
    {
      std::lock_guard lock(mutex_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(request);
      changed_.notify_all();
    }
    const Answer answer = script_(request, index);
    if (answer.silent) {
      while (read_more()) {
      }
      return (void)::close(fd);
    }
    write_all(fd, answer.first);
    if (answer.repeat_bytes > 0 && !write_repeated(fd, answer.repeat, answer.repeat_bytes)) return (void)::close(fd);
    const std::size_t length = answer.then.size();
    for (std::size_t i = 0; i < static_cast<std::size_t>(answer.pieces); ++i) {
      if (!pause_unless_closed(fd, answer.pause)) return (void)::close(fd);
      const std::size_t from = i * length / answer.pieces, to = (i + 1) * length / answer.pieces;
      write_all(fd, answer.then.substr(from, to - from));
    }
    if (answer.close) return (void)::close(fd);
  }
}

int connect_to_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return fd;
}

BlackHole::BlackHole() {
  listener_ = listen_on_loopback(0, &port_);
  // One connection that is never accepted fills the queue; later attempts get no answer at all.
  filler_ = connect_to_loopback(port_);
}

BlackHole::~BlackHole() {
  ::close(filler_);
  ::close(listener_);
}

std::string BlackHole::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace velmora::test
