#include "velmora/transport/client/exchange.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>

#include "velmora/core/wire.hpp"
#include "velmora/transport/client/checkout.hpp"
#include "velmora/transport/client/connect.hpp"
#include "velmora/transport/client/error.hpp"
#include "velmora/transport/client/prefault.hpp"
#include "velmora/transport/client/stream.hpp"

namespace velmora {
namespace {

using boost::system::error_code;

// Large enough that a big body arrives in few reads, small enough to be one socket buffer's worth
// several times over.
// One read of what goes through the parser: a head, or a body whose end only the parser finds.
constexpr std::size_t kParsedReadSize = 65536;

struct IoResult {
  error_code error;
  std::size_t bytes = 0;
};

// Runs one operation on `stream` so that firing the interrupt cancels it.
template <class Start>
awaitable<IoResult> guarded(Interrupt& interrupt, ExchangeStream& stream, Start start) {
  if (interrupt.fired()) co_return IoResult{asio::error::operation_aborted};
  const auto stopping = interrupt.on_fire([&stream] { stream.cancel(); });
  IoResult result;
  result.bytes = co_await start(asio::redirect_error(use_awaitable, result.error));
  co_return result;
}

ExchangeFailure failure(const Interrupt& interrupt, ExchangeFailure::Stage stage, error_code error) {
  if (interrupt.cause() == Interrupt::Cause::Deadline) stage = ExchangeFailure::Stage::Deadline;
  if (interrupt.cause() == Interrupt::Cause::Abandoned) stage = ExchangeFailure::Stage::Abandoned;
  return ExchangeFailure{stage, error};
}

// A pooled connection the peer had already closed fails before a byte of the reply arrives.
bool went_stale(const ReplyReader& reader, error_code error) {
  return !reader.parser().got_some() &&
         (error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::connection_reset ||
          error == asio::error::broken_pipe || error == asio::error::connection_aborted);
}

// Reads into the connection's buffer until `reader` has the part asked for. `read_some` starts one
// read into the space it is given and yields its IoResult.
template <class ReadSome>
awaitable<error_code> read_reply(Connection& connection, ReplyReader& reader, ReplyReader::Until until,
                                 ReadSome read_some) {
  for (;;) {
    const error_code parsed = reader.parse(connection.buffer, until);
    if (parsed != http::error::need_more) co_return parsed;
    const IoResult read = co_await read_some(connection.buffer.prepare(kParsedReadSize));
    connection.buffer.commit(read.bytes);
    if (read.error == asio::error::eof) co_return reader.parse_eof();
    if (read.error) co_return read.error;
  }
}

// One read from `stream`, stopped when the interrupt fires.
awaitable<IoResult> read_some_from(ExchangeStream& stream, asio::mutable_buffer space, Interrupt& interrupt) {
  return guarded(interrupt, stream, [&stream, space](auto token) { return stream.async_read_some(space, token); });
}

awaitable<error_code> send_and_read_head(Connection& connection, ExchangeStream& stream,
                                         const OutgoingRequest& request, ReplyReader& reader, Interrupt& interrupt) {
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(request.head),
                                                  asio::buffer(request.body.data(), request.body.size())};
  auto sent = co_await guarded(interrupt, stream, [&](auto token) { return asio::async_write(stream, buffers, token); });
  if (sent.error) co_return sent.error;
  co_return co_await read_reply(connection, reader, ReplyReader::Until::Head,
                                [&](asio::mutable_buffer space) { return read_some_from(stream, space, interrupt); });
}

// One read of the reply body, under a deadline of its own that starts now: a body that keeps coming
// is waited for however long it takes, one that stops for a whole `idle_limit` ends the exchange.
awaitable<IoResult> read_body_some(Connection& connection, asio::mutable_buffer space, Duration idle_limit,
                                   const std::shared_ptr<Interrupt>& interrupt) {
  const auto serial = co_await asio::this_coro::executor;
  const auto deadline = deadline_after(idle_limit);
  ExchangeStream stream(connection, serial, deadline, *interrupt);
  // A caller waiting on its own thread enforces the deadline as it waits; the reactor needs an alarm.
  std::optional<DeadlineAlarm> alarm;
  if (!ExchangeStream::caller_may_wait(serial)) alarm.emplace(serial, deadline, interrupt);
  co_return co_await read_some_from(stream, space, *interrupt);
}

// Room for the whole declared body up front, so the bytes never move again as they arrive (pages
// not yet written cost nothing). A length beyond anything decodable reserves only that much, and a
// reservation that cannot be had lets the buffer grow as bytes come.
BytesMut reserve_body(std::uint64_t length, std::uint64_t max_reserve) {
  const std::uint64_t wanted = std::min(length, max_reserve);
  if (wanted == 0 || wanted > std::numeric_limits<std::size_t>::max()) return BytesMut();
  try {
    return BytesMut(static_cast<std::size_t>(wanted));
  } catch (const std::bad_alloc&) {
    return BytesMut();
  }
}

// The body straight from the socket into the decode buffer: the one copy of the payload.
awaitable<error_code> read_sized_body(Connection& connection, std::uint64_t length, const ExchangeSettings& settings,
                                      BytesMut& body, const std::shared_ptr<Interrupt>& interrupt) {
  body = reserve_body(length, settings.max_reserve);
  const auto early = connection.buffer.data();  // what arrived together with the head
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(early.size(), length));
  body.append(early.data(), taken);
  connection.buffer.consume(taken);
  std::uint64_t remaining = length - taken;
  // Only a body reserved whole has its memory in place to fault in ahead.
  const std::size_t filled_before = body.size();
  const bool reserved_whole = body.spare_capacity() >= remaining;
  const Prefaulter prefaulter(reserved_whole ? body.prepare(static_cast<std::size_t>(remaining)) : nullptr,
                              reserved_whole ? static_cast<std::size_t>(remaining) : 0);
  while (remaining > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, wire::kBodyReadChunk));
    std::uint8_t* space = body.prepare(chunk);
    const IoResult read =
        co_await read_body_some(connection, asio::buffer(space, chunk), settings.body_idle_limit, interrupt);
    body.commit(read.bytes);
    prefaulter.filled(body.size() - filled_before);
    remaining -= read.bytes;
    if (read.error) co_return read.error;
  }
  co_return error_code{};
}

awaitable<error_code> read_body(Connection& connection, ReplyReader& reader, const ExchangeSettings& settings,
                                BytesMut& body, const std::shared_ptr<Interrupt>& interrupt) {
  const auto& parser = reader.parser();
  if (parser.is_done()) co_return error_code{};
  if (const auto length = parser.content_length(); length && !parser.chunked()) {
    co_return co_await read_sized_body(connection, *length, settings, body, interrupt);
  }
  // Chunked, or ended by the peer closing the connection: the parser finds the end.
  const error_code error =
      co_await read_reply(connection, reader, ReplyReader::Until::WholeReply, [&](asio::mutable_buffer space) {
        return read_body_some(connection, space, settings.body_idle_limit, interrupt);
      });
  body = reader.take_body();
  co_return error;
}

awaitable<Result<std::unique_ptr<Connection>, ExchangeFailure>> obtain_head(const std::string& peer,
                                                                            const RequestTarget& target,
                                                                            const OutgoingRequest& request,
                                                                            const ExchangeSettings& settings,
                                                                            const std::shared_ptr<Interrupt>& interrupt,
                                                                            std::optional<ReplyReader>& reader) {
  // The deadline covers getting a connection, writing the request and the reply head. A caller
  // waiting on its own thread enforces it while it waits for the socket; the runtime's reactor
  // needs an alarm, and so does connecting, which always goes through the reactor.
  const auto serial = co_await asio::this_coro::executor;
  const bool caller_waits = ExchangeStream::caller_may_wait(serial);
  std::optional<DeadlineAlarm> alarm;
  if (!caller_waits) alarm.emplace(serial, settings.deadline, interrupt);
  for (;;) {
    auto connection = settings.pool->take(peer);
    if (!connection) {
      std::optional<DeadlineAlarm> connect_alarm;
      if (!alarm) connect_alarm.emplace(serial, settings.deadline, interrupt);
      auto opened = co_await checkout_or_connect(peer, target, *settings.pool, interrupt);
      if (!opened) co_return Err{failure(*interrupt, ExchangeFailure::Stage::Connect, opened.error())};
      connection = std::move(*opened);
    }
    reader.emplace();
    ExchangeStream stream(*connection, serial, settings.deadline, *interrupt);
    const error_code error = co_await send_and_read_head(*connection, stream, request, *reader, *interrupt);
    if (!error) co_return std::move(connection);
    // Started again on another connection: the peer never saw this request.
    if (!interrupt->fired() && connection->pooled && went_stale(*reader, error)) continue;
    co_return Err{failure(*interrupt, ExchangeFailure::Stage::Send, error)};
  }
}

std::string head_text(std::string_view request_line, const RequestTarget& target, std::string_view fields) {
  std::string head;
  head.reserve(request_line.size() + target.target.size() + fields.size() + target.authority.size() + 32);
  head.append(request_line).append(" ").append(target.target).append(" HTTP/1.1\r\n");
  head.append(fields);
  head.append("Host: ").append(target.authority).append("\r\n\r\n");
  return head;
}

}  // namespace

OutgoingRequest post_request(const RequestTarget& target, Bytes body) {
  const std::string fields =
      "Content-Type: " + std::string(wire::kMessageContentType) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return OutgoingRequest{head_text("POST", target, fields), std::move(body)};
}

OutgoingRequest get_request(const RequestTarget& target) { return OutgoingRequest{head_text("GET", target, ""), {}}; }

std::string ExchangeFailure::message() const {
  switch (stage) {
    case Stage::Connect:
      return kConnectFailed;
    case Stage::Send:
      return kSendFailed;
    case Stage::Body:
      if (error == asio::error::eof || error == http::error::partial_message || error == asio::error::connection_reset) {
        return kBodyCut;
      }
      return "failed to read the reply body: " + error.message();
    case Stage::Deadline:
      return "no reply head, or no progress of its body, in time";
    case Stage::Abandoned:
      return "request abandoned";
  }
  return {};
}

awaitable<Result<HttpReply, ExchangeFailure>> exchange(std::string peer, RequestTarget target, OutgoingRequest request,
                                                       ExchangeSettings settings) {
  std::optional<ReplyReader> reader;
  std::unique_ptr<Connection> connection;
  {
    auto interrupt = std::make_shared<Interrupt>();
    AbandonScope abandon(settings.abandon, interrupt);
    auto head = co_await obtain_head(peer, target, request, settings, interrupt, reader);
    if (!head) co_return Err{std::move(head).error()};
    connection = std::move(*head);
  }
  HttpReply reply;
  reply.status = reader->parser().get().result_int();
  const bool keep_alive = reader->parser().keep_alive();
  {
    auto interrupt = std::make_shared<Interrupt>();
    AbandonScope abandon(settings.abandon, interrupt);
    const error_code error = co_await read_body(*connection, *reader, settings, reply.body, interrupt);
    if (error) co_return Err{failure(*interrupt, ExchangeFailure::Stage::Body, error)};
  }
  // Bytes past the reply would be read as the next reply's head: such a connection is not reused.
  // A pooled connection is registered with no reactor, whoever takes it next.
  connection->detach();
  if (keep_alive && connection->buffer.size() == 0) settings.pool->give_back(peer, std::move(connection));
  co_return reply;
}

}  // namespace velmora
