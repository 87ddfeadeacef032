#pragma once
// One HTTP/1.1 exchange: a connection from the pool or a new one, the request written, the reply
// head read under the deadline, then the body read into a ReplySink for as long as it keeps coming
// and what it sends can still matter: a body that goes on past what is kept of it is not read to
// its end, and its connection is closed instead of going back to the pool.
#include <optional>
#include <string>

#include "velmora/core/bytes.hpp"
#include "velmora/core/duration.hpp"
#include "velmora/core/result.hpp"
#include "velmora/transport/client/interrupt.hpp"
#include "velmora/transport/client/pool.hpp"
#include "velmora/transport/client/uri.hpp"
#include "velmora/transport/http/reply_reader.hpp"
#include "velmora/transport/http/reply_sink.hpp"

namespace velmora {

struct OutgoingRequest {
  std::string head;  // request line and headers, through the blank line
  Bytes body;
};

// "POST /path HTTP/1.1" with the content type and length of `body`, then Host.
OutgoingRequest post_request(const RequestTarget& target, Bytes body);
// "GET /path HTTP/1.1" with Host only.
OutgoingRequest get_request(const RequestTarget& target);

struct HttpReply {
  unsigned status = 0;
  ReplySink body;
  // The body was read to its end, and all of it kept: false when it went on past the message or
  // the text's bound (whether or not the rest was read).
  bool kept_whole = true;
};

// What is kept of a reply body: a 2xx one as a framed message under `message_limits`, or as text
// of at most `most_text` bytes when there are none; any other as text of at most `most_error_text`.
struct BodyKeeping {
  std::optional<Limits> message_limits;
  std::size_t most_text;
  std::size_t most_error_text;
};

struct ExchangeFailure {
  enum class Stage { Connect, Send, Body, Deadline, Abandoned };
  Stage stage;
  boost::system::error_code error;

  // The message of TransportError::Request for the stages that have one.
  std::string message() const;
};

struct ExchangeSettings {
  ConnectionPool* pool;
  std::optional<Instant> deadline;  // none: no deadline
  AbandonSignal* abandon;           // may be null
  BodyKeeping keeping;
  Duration body_idle_limit;         // the longest the reply body may go without a byte arriving
};

// Must run on a serial executor (see interrupt.hpp). Takes its arguments by value, as a coroutine
// that may be started before it is awaited must.
awaitable<Result<HttpReply, ExchangeFailure>> exchange(std::string peer, RequestTarget target, OutgoingRequest request,
                                                       ExchangeSettings settings);

}  // namespace velmora
