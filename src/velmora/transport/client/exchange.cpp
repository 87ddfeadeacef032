#include "velmora/transport/client/exchange.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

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

// Reads into the connection's buffer until `reader` has the part asked for, or until `enough`
// says that the rest cannot matter (no error then, with the part unfinished). `read_some` starts
// one read into the space it is given and yields its IoResult.
template <class ReadSome, class Enough>
awaitable<error_code> read_reply(Connection& connection, ReplyReader& reader, ReplyReader::Until until,
                                 ReadSome read_some, Enough enough) {
  for (;;) {
    const error_code parsed = reader.parse(connection.buffer, until);
    if (parsed != http::error::need_more) co_return parsed;
    if (enough()) co_return error_code{};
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
  co_return co_await read_reply(
      connection, reader, ReplyReader::Until::Head,
      [&](asio::mutable_buffer space) { return read_some_from(stream, space, interrupt); }, [] { return false; });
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

// How a body read ended: with an error, at the body's end, or where nothing more could matter.
struct BodyRead {
  error_code error;
  bool whole = true;
};

std::optional<std::uint64_t> declared_length(const ReplyReader::Parser& parser) {
  if (parser.chunked()) return std::nullopt;
  if (const auto length = parser.content_length()) return *length;
  return std::nullopt;
}

ReplySink keep_body(unsigned status, const ReplyReader::Parser& parser, const BodyKeeping& keeping) {
  if (status < 200 || status > 299) return ReplySink::text(keeping.most_error_text);
  if (!keeping.message_limits) return ReplySink::text(keeping.most_text);
  return ReplySink::message(*keeping.message_limits, declared_length(parser));
}

// The body straight from the socket into its sink: the one copy of the payload. Once a message's
// framing is accepted, the rest of it is reserved whole, so the bytes never move again, and
// faulted in just ahead of the reads.
awaitable<BodyRead> read_sized_body(Connection& connection, std::uint64_t length, const ExchangeSettings& settings,
                                    ReplySink& sink, const std::shared_ptr<Interrupt>& interrupt) {
  const auto early = connection.buffer.data();  // what arrived together with the head
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(early.size(), length));
  sink.append(early.data(), taken);
  connection.buffer.consume(taken);
  std::uint64_t remaining = length - taken;
  std::optional<Prefaulter> prefaulter;
  std::uint64_t prefault_from = 0;
  while (remaining > 0) {
    if (!prefaulter && sink.framing_accepted()) {
      const std::span<std::uint8_t> rest = sink.reserve_rest(remaining);
      prefaulter.emplace(rest.data(), rest.size());
      prefault_from = sink.received();
    }
    const std::span<std::uint8_t> room =
        sink.space(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, wire::kBodyReadChunk)));
    // Bytes are known to follow, and none of them would be kept.
    if (sink.over(true) || room.empty()) co_return BodyRead{{}, false};
    const IoResult read = co_await read_body_some(connection, asio::buffer(room.data(), room.size()),
                                                  settings.body_idle_limit, interrupt);
    sink.commit(read.bytes);
    if (prefaulter) prefaulter->filled(static_cast<std::size_t>(sink.received() - prefault_from));
    remaining -= read.bytes;
    if (read.error) co_return BodyRead{read.error};
  }
  co_return BodyRead{};
}

// Chunked, or ended by the peer closing: the parser finds the end. A body that reaches the end of
// what is kept is read on only until it either ends there (a chunked one's connection may then
// serve again) or shows a byte more. A message that ends with the connection is the exception: it
// is whole at its length, and whether the close comes right after it changes nothing.
awaitable<BodyRead> read_parsed_body(Connection& connection, ReplyReader& reader, const ExchangeSettings& settings,
                                     const std::shared_ptr<Interrupt>& interrupt) {
  ReplySink& sink = reader.body();
  const bool ends_with_connection = !reader.parser().chunked();
  const error_code error = co_await read_reply(
      connection, reader, ReplyReader::Until::WholeReply,
      [&](asio::mutable_buffer space) {
        if (sink.framing_accepted()) sink.reserve_rest(std::numeric_limits<std::uint64_t>::max());
        return read_body_some(connection, space, settings.body_idle_limit, interrupt);
      },
      [&] { return sink.over(ends_with_connection && sink.framing_accepted()); });
  co_return BodyRead{error, reader.parser().is_done()};
}

awaitable<BodyRead> read_body(Connection& connection, ReplyReader& reader, const ExchangeSettings& settings,
                              const std::shared_ptr<Interrupt>& interrupt) {
  const auto& parser = reader.parser();
  if (parser.is_done()) co_return BodyRead{};
  if (const auto length = declared_length(parser)) {
    co_return co_await read_sized_body(connection, *length, settings, reader.body(), interrupt);
  }
  co_return co_await read_parsed_body(connection, reader, settings, interrupt);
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
  const unsigned status = reader->parser().get().result_int();
  const bool keep_alive = reader->parser().keep_alive();
  reader->body() = keep_body(status, reader->parser(), settings.keeping);
  bool kept_whole = false;
  {
    auto interrupt = std::make_shared<Interrupt>();
    AbandonScope abandon(settings.abandon, interrupt);
    const BodyRead read = co_await read_body(*connection, *reader, settings, interrupt);
    if (read.error) co_return Err{failure(*interrupt, ExchangeFailure::Stage::Body, read.error)};
    kept_whole = read.whole && !reader->body().over(false);
  }
  // The rest of a body left unread, or bytes past the reply, would be read as the next reply's
  // head; and a host that sends more than its reply holds is not trusted with another request.
  // Such a connection is not reused. A pooled connection is registered with no reactor, whoever
  // takes it next.
  connection->detach();
  if (keep_alive && kept_whole && connection->buffer.size() == 0) settings.pool->give_back(peer, std::move(connection));
  // Built only here, so that the coroutine's frame holds no reply of its own (Asio recycles only
  // small frames).
  co_return HttpReply{status, std::move(reader->body()), kept_whole};
}

}  // namespace velmora
