#include "velmora/transport/client/transport_client.hpp"

#include <algorithm>

#include "velmora/core/text.hpp"
#include "velmora/transport/client/exchange.hpp"
#include "velmora/transport/client/pool.hpp"
#include "velmora/transport/client/uri.hpp"
#include "velmora/transport/http/request_reader.hpp"

namespace velmora {
namespace {

constexpr std::size_t kLongestBackoffStep = 8;

// unit x min(retry, 8), saturating: a pause that long is forever anyway.
std::chrono::nanoseconds backoff_after(Duration unit, std::size_t retry) {
  const auto steps = static_cast<std::int64_t>(std::min(retry, kLongestBackoffStep));
  const std::chrono::nanoseconds step = unit.to_chrono();
  if (step > std::chrono::nanoseconds::max() / steps) return std::chrono::nanoseconds::max();
  return step * steps;
}

// A pause that an abandoned request cuts short; false when it was.
awaitable<bool> pause(std::chrono::nanoseconds length, AbandonSignal* abandon) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  auto interrupt = std::make_shared<Interrupt>();
  AbandonScope scope(abandon, interrupt);
  const auto stopping = interrupt->on_fire([&timer] { timer.cancel(); });
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
  co_return !interrupt->fired();
}

Result<Message, TransportError> decode_reply(const std::string& peer, BytesMut body, const Limits& limits) {
  Decoder decoder(limits);
  auto decoded = decoder.decode(body);
  if (!decoded) return Err{TransportError{TransportError::Malformed{peer, std::move(decoded).error()}}};
  if (!decoded->has_value()) return Err{TransportError{TransportError::Truncated{peer}}};
  return std::move(**decoded);
}

std::string body_text(const BytesMut& body) {
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

TransportError request_error(const std::string& peer, const std::string& path, std::string message) {
  return TransportError{TransportError::Request{peer, path, std::move(message)}};
}

TransportError exchange_error(const std::string& peer, const std::string& path, const ExchangeFailure& failure,
                              Duration timeout) {
  if (failure.stage == ExchangeFailure::Stage::Deadline) return TransportError{TransportError::Timeout{peer, timeout}};
  return request_error(peer, path, failure.message());
}

// The reply head is due one request timeout from now, and the body may never pause for longer.
ExchangeSettings exchange_settings(ConnectionPool& pool, const TransportConfig& config, AbandonSignal* abandon) {
  return ExchangeSettings{&pool, deadline_after(config.request_timeout), abandon, largest_framed_message(config.limits),
                          config.request_timeout};
}

}  // namespace

TransportClient::TransportClient(TransportConfig config)
    : pool_(std::make_shared<ConnectionPool>(config.connections_per_peer, kIdleConnectionExpiry)),
      config_(std::move(config)) {}

TransportClient::~TransportClient() = default;

std::shared_ptr<TransportClient> TransportClient::create(TransportConfig config) {
  return std::shared_ptr<TransportClient>(new TransportClient(std::move(config)));
}

template <class Update>
void TransportClient::count(const std::string& peer, Update update) {
  std::lock_guard lock(stats_mutex_);
  update(stats_[peer]);
}

PeerStatsTable TransportClient::stats() const {
  std::lock_guard lock(stats_mutex_);
  return stats_;
}

awaitable<Result<Message, TransportError>> TransportClient::request(std::string peer, std::string path,
                                                                    Message message,
                                                                    std::shared_ptr<AbandonSignal> abandon) {
  const auto self = shared_from_this();
  // Encoded once; every attempt sends the same buffer.
  auto encoded = message.encode_to_vec(config_.limits);
  if (!encoded) co_return Err{TransportError{TransportError::Malformed{peer, std::move(encoded).error()}}};
  for (std::size_t retry = 0;;) {
    count(peer, [](PeerStats& s) { ++s.requests; });
    auto outcome = co_await attempt(peer, path, *encoded, abandon.get());
    if (outcome) co_return outcome;
    if (abandon && abandon->abandoned()) co_return outcome;
    if (outcome.error().is<TransportError::Backpressure>() && retry < config_.max_retries) {
      ++retry;
      count(peer, [](PeerStats& s) { ++s.retries; });
      if (co_await pause(backoff_after(config_.retry_backoff, retry), abandon.get())) continue;
      co_return outcome;
    }
    count(peer, [](PeerStats& s) { ++s.failures; });
    co_return outcome;
  }
}

awaitable<Result<Message, TransportError>> TransportClient::attempt(const std::string& peer, const std::string& path,
                                                                    const Bytes& encoded, AbandonSignal* abandon) {
  count(peer, [&](PeerStats& s) { s.bytes_sent += encoded.size(); });
  auto target = parse_target(peer, path);
  if (!target) co_return Err{request_error(peer, path, std::move(target).error())};
  const ExchangeSettings settings = exchange_settings(*pool_, config_, abandon);
  auto reply = co_await exchange(peer, *target, post_request(*target, encoded), settings);
  if (!reply) co_return Err{exchange_error(peer, path, reply.error(), config_.request_timeout)};
  count(peer, [&](PeerStats& s) { s.bytes_received += reply->body.size(); });
  if (reply->status == 429) co_return Err{TransportError{TransportError::Backpressure{peer, body_text(reply->body)}}};
  if (!is_success(reply->status)) {
    co_return Err{TransportError{TransportError::Status{peer, body_text(reply->body), reply->status}}};
  }
  co_return decode_reply(peer, std::move(reply->body), config_.limits);
}

awaitable<Result<std::string, TransportError>> TransportClient::get_text(std::string peer, std::string path) {
  const auto self = shared_from_this();
  auto target = parse_target(peer, path);
  if (!target) co_return Err{request_error(peer, path, std::move(target).error())};
  const ExchangeSettings settings = exchange_settings(*pool_, config_, nullptr);
  auto reply = co_await exchange(peer, *target, get_request(*target), settings);
  if (!reply) co_return Err{exchange_error(peer, path, reply.error(), config_.request_timeout)};
  std::string text = body_text(reply->body);
  if (!is_success(reply->status)) co_return Err{TransportError{TransportError::Status{peer, std::move(text), reply->status}}};
  co_return text;
}

}  // namespace velmora
