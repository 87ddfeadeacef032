#pragma once
// A scripted HTTP peer on 127.0.0.1 for the transport client's tests: plain sockets and threads, so
// that it can misbehave in ways a real server never would (garbage, silence, a head without its
// body). Every wait is bounded; the destructor stops everything.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point at;  // when the whole request had arrived
  int connection = 0;                        // 0 for the first accepted connection, and so on
};

// What the peer does with one request, in this order.
struct Answer {
  std::string first{};                   // written at once
  std::chrono::milliseconds pause{0};    // then a pause
  std::string then{};                    // then written
  bool close = false;                    // then the connection is closed
  bool silent = false;                   // nothing at all is written; the connection stays open
  int pieces = 1;                        // `then` in this many pieces, each after its own pause
  // Right after `first`: `repeat` written over and over, `repeat_bytes` in all, for as long as the
  // client keeps the connection open; a body of any length without holding it in memory.
  std::string repeat{};
  std::uint64_t repeat_bytes = 0;
};

// An HTTP/1.1 response with Content-Length (and "Connection: close" when asked).
std::string http_response(unsigned status, const std::string& body, const std::string& extra_headers = "");
Answer reply(unsigned status, const std::string& body);

class FakePeer {
 public:
  // `script` gets each request and its number (0, 1, ...) across all connections.
  using Script = std::function<Answer(const SeenRequest&, int index)>;
  explicit FakePeer(Script script, int backlog = 128);
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;
  ~FakePeer();

  std::string endpoint() const;  // "127.0.0.1:port"
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Bytes of Answer::repeat that went out, over all connections.
  std::uint64_t repeated() const { return repeated_.load(); }
  // Connections on which the client closed its side.
  int closed_by_client() const { return closed_by_client_.load(); }
  std::vector<SeenRequest> requests() const;
  // Connections arriving from now on wait in the accept queue for good.
  void stop_accepting() { accepting_ = false; }
  // Waits (at most `limit`) until `n` requests have arrived / `n` connections were closed by the client.
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit) const;
  bool wait_closed(int n, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd, int connection);
  bool stopping() const { return stop_.load(); }
  // False when the client closed the connection meanwhile, or the peer is stopping.
  bool pause_unless_closed(int fd, std::chrono::milliseconds length);
  void note_client_closed();
  // False when the client closed the connection before all of it went out, or the peer is stopping.
  bool write_repeated(int fd, const std::string& pattern, std::uint64_t total);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepting_{true};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_by_client_{0};
  std::atomic<std::uint64_t> repeated_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SeenRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A plain blocking connection (closed by the caller); throws when it cannot be made.
int connect_to_loopback(int port);

// A listener whose accept queue is full: connecting to it hangs until the attempt is given up.
class BlackHole {
 public:
  BlackHole();
  ~BlackHole();
  std::string endpoint() const;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

}  // namespace velmora::test
