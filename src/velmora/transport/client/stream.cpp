#include "velmora/transport/client/stream.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "velmora/io/io_runtime.hpp"
#include "velmora/io/spin.hpp"

namespace velmora {
namespace {

using boost::system::error_code;

bool ready_now(int fd, short events) {
  pollfd ready{fd, events, 0};
  return ::poll(&ready, 1, 0) != 0;  // ready, or an error the next syscall reports
}

// Waits until the socket is ready; false when the deadline passed first. A thread whose recent
// waits were short polls before it sleeps: its reply is then taken as it lands, without a wake-up.
bool wait_ready(int fd, short events, const std::optional<Instant>& deadline) {
  thread_local SpinGauge waits_of_this_thread;
  GaugedWait wait(waits_of_this_thread);
  const auto spin_deadline = deadline ? std::optional(deadline->to_steady()) : std::nullopt;
  if (wait.spin([&] { return ready_now(fd, events); }, spin_deadline)) return true;
  for (;;) {
    pollfd ready{fd, events, 0};
    timespec left{};
    if (deadline) {
      const Duration rest = deadline->saturating_since(Instant::now());
      if (rest.is_zero()) return false;
      left.tv_sec = static_cast<time_t>(std::min<std::uint64_t>(rest.secs, 1ULL << 40));
      left.tv_nsec = rest.nanos;
    }
    const int n = ::ppoll(&ready, 1, deadline ? &left : nullptr, nullptr);
    if (n > 0) return true;  // ready, or an error the next syscall reports
    if (n < 0 && errno != EINTR) return true;
  }
}

}  // namespace

ExchangeStream::ExchangeStream(Connection& connection, const asio::any_io_executor& coroutine,
                               std::optional<Instant> deadline, Interrupt& interrupt)
    : connection_(connection),
      caller_waits_(caller_may_wait(coroutine)),
      attached_(caller_waits_ ? nullptr : &connection.attached()),
      executor_(caller_waits_ ? coroutine : attached_->get_executor()),
      deadline_(deadline),
      interrupt_(interrupt) {}

ExchangeStream::executor_type ExchangeStream::get_executor() { return executor_; }

bool ExchangeStream::caller_may_wait(const asio::any_io_executor& executor) {
  const auto* io = executor.target<asio::io_context::executor_type>();
  return io && !shared_runtime().owns(io->context()) && !on_runtime_thread();
}

ExchangeStream::Transferred ExchangeStream::transfer_once(iovec* pieces, std::size_t count, Direction direction) {
  const int fd = connection_.descriptor();
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = count;
  // A reply cannot be there the instant its request has gone out: wait before the first read.
  const bool reply_pending = std::exchange(request_sent_, direction == Direction::Write);
  if (direction == Direction::Read && reply_pending && !wait_ready(fd, POLLIN, deadline_)) {
    interrupt_.fire(Interrupt::Cause::Deadline);
    return {asio::error::operation_aborted, 0};
  }
  for (;;) {
    const ssize_t n = direction == Direction::Read ? ::recvmsg(fd, &message, MSG_DONTWAIT)
                                                   : ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) return {error_code{}, static_cast<std::size_t>(n)};
    if (n == 0) return {asio::error::eof, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {error_code(errno, boost::system::system_category()), 0};
    if (!wait_ready(fd, direction == Direction::Read ? POLLIN : POLLOUT, deadline_)) {
      interrupt_.fire(Interrupt::Cause::Deadline);
      return {asio::error::operation_aborted, 0};
    }
  }
}

}  // namespace velmora
