#pragma once
// The socket of one exchange, as Beast reads and writes it.
//
// A caller outside the runtime (block_on on its own thread) waits for its own bytes: each read or
// write is done on the calling thread, which sleeps in ppoll until the socket is ready or the
// deadline passes. The reply then wakes that thread directly. Through the runtime's reactor the
// same byte would wake a worker, which hands the completion to the caller's private context: two
// more thread hand-offs per operation, which for small exchanges cost more than the exchange.
//
// Requests running on the runtime's own threads (the probes of wait, on strands) must never block:
// for them the connection is attached to the runtime's reactor (see Connection::attached), and the
// socket's asynchronous operations are used unchanged.
#include <sys/uio.h>

#include <optional>

#include "velmora/core/duration.hpp"
#include "velmora/transport/client/connection.hpp"
#include "velmora/transport/client/interrupt.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora {

class ExchangeStream {
 public:
  using executor_type = asio::any_io_executor;

  // `coroutine` is the executor of the coroutine doing the exchange; it decides the mode (see
  // caller_may_wait). `deadline` applies when the caller waits (the reactor's mode has its alarm);
  // passing it fires `interrupt` with Cause::Deadline.
  ExchangeStream(Connection& connection, const asio::any_io_executor& coroutine, std::optional<Instant> deadline,
                 Interrupt& interrupt);
  ExchangeStream(const ExchangeStream&) = delete;
  ExchangeStream& operator=(const ExchangeStream&) = delete;

  // True when the coroutine runs on block_on's private context on a thread of its own.
  static bool caller_may_wait(const asio::any_io_executor& executor);

  executor_type get_executor();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    if (!caller_waits_) return attached_->async_read_some(buffers, std::forward<Token>(token));
    return complete_inline(std::forward<Token>(token), [this, buffers] { return transfer(buffers, Direction::Read); });
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    if (!caller_waits_) return attached_->async_write_some(buffers, std::forward<Token>(token));
    return complete_inline(std::forward<Token>(token), [this, buffers] { return transfer(buffers, Direction::Write); });
  }

  // Stops the pending operation of the reactor's mode (a waiting caller cannot be interrupted
  // from elsewhere: nothing else runs on its thread meanwhile).
  void cancel() {
    boost::system::error_code ignored;
    if (attached_) attached_->cancel(ignored);
  }

 private:
  enum class Direction { Read, Write };
  struct Transferred {
    boost::system::error_code error;
    std::size_t bytes = 0;
  };

  static constexpr std::size_t kMaxPieces = 16;

  // One recvmsg or sendmsg over the buffers (the first 16 pieces), waiting for readiness as needed.
  template <class Buffers>
  Transferred transfer(const Buffers& buffers, Direction direction) {
    iovec pieces[kMaxPieces];
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < kMaxPieces;
         ++it) {
      const auto piece = asio::buffer(*it);
      if (piece.size() == 0) continue;
      pieces[count++] = iovec{const_cast<void*>(static_cast<const void*>(piece.data())), piece.size()};
    }
    if (count == 0) return {};
    return transfer_once(pieces, count, direction);
  }
  Transferred transfer_once(iovec* pieces, std::size_t count, Direction direction);

  // The result is handed to the waiting coroutine through its own executor, which is this thread's.
  // `work` owns copies of the buffer sequence: a coroutine's token starts the operation only when
  // it is awaited, after the caller's temporaries are gone.
  template <class Token, class Work>
  auto complete_inline(Token&& token, Work work) {
    auto initiate = [this, work](auto handler) {
      const Transferred done = work();
      auto executor = asio::get_associated_executor(handler, get_executor());
      asio::post(executor, beast::bind_front_handler(std::move(handler), done.error, done.bytes));
    };
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(std::move(initiate), token);
  }

  Connection& connection_;
  const bool caller_waits_;
  asio::ip::tcp::socket* const attached_;  // none while the caller waits
  // The caller's own executor when it waits, so that what Beast hands on between steps of an
  // operation stays on the calling thread; the attached socket's otherwise.
  const executor_type executor_;
  const std::optional<Instant> deadline_;
  Interrupt& interrupt_;
  bool request_sent_ = false;  // the last operation was a write
};

}  // namespace velmora
