#include "velmora/transport/client/transport_client.hpp"

#include <algorithm>

#include "velmora/transport/client/exchange.hpp"
#include "velmora/transport/client/pool.hpp"
#include "velmora/transport/client/uri.hpp"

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

// A host's error text is shown to whoever reads the failure: its start says what went wrong, and
// more would only let a host fill the driver's memory.
constexpr std::size_t kMostErrorText = 64 << 10;
// A document (health, introspection) has no framing to be judged by; this is far beyond any that
// an actor host writes, and keeps a body that never ends from filling the driver's memory.
constexpr std::size_t kMostDocument = 16 << 20;

Result<Message, TransportError> decode_reply(const std::string& peer, ReplySink& body) {
  auto decoded = body.finish_message();
  if (!decoded) return Err{TransportError{TransportError::Malformed{peer, std::move(decoded).error()}}};
  if (!decoded->has_value()) return Err{TransportError{TransportError::Truncated{peer}}};
  return std::move(**decoded);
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
// A 2xx reply to a request is one framed message, judged as it arrives; to a GET, a document.
ExchangeSettings exchange_settings(ConnectionPool& pool, const TransportConfig& config, AbandonSignal* abandon,
                                   std::optional<Limits> message_limits) {
  return ExchangeSettings{&pool, deadline_after(config.request_timeout), abandon,
                          BodyKeeping{message_limits, kMostDocument, kMostErrorText}, config.request_timeout};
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
  const ExchangeSettings settings = exchange_settings(*pool_, config_, abandon, config_.limits);
  auto reply = co_await exchange(peer, *target, post_request(*target, encoded), settings);
  if (!reply) co_return Err{exchange_error(peer, path, reply.error(), config_.request_timeout)};
  count(peer, [&](PeerStats& s) { s.bytes_received += reply->body.received(); });
  if (reply->status == 429) co_return Err{TransportError{TransportError::Backpressure{peer, reply->body.text()}}};
  if (!is_success(reply->status)) {
    co_return Err{TransportError{TransportError::Status{peer, reply->body.text(), reply->status}}};
  }
  co_return decode_reply(peer, reply->body);
}

awaitable<Result<std::string, TransportError>> TransportClient::get_text(std::string peer, std::string path) {
  const auto self = shared_from_this();
  auto target = parse_target(peer, path);
  if (!target) co_return Err{request_error(peer, path, std::move(target).error())};
  const ExchangeSettings settings = exchange_settings(*pool_, config_, nullptr, std::nullopt);
  auto reply = co_await exchange(peer, *target, get_request(*target), settings);
  if (!reply) co_return Err{exchange_error(peer, path, reply.error(), config_.request_timeout)};
  std::string text = reply->body.text();
  if (!is_success(reply->status)) co_return Err{TransportError{TransportError::Status{peer, std::move(text), reply->status}}};
  if (!reply->kept_whole) {
    co_return Err{request_error(peer, path, "reply body longer than " + std::to_string(kMostDocument) + " bytes")};
  }
  co_return text;
}

}  // namespace velmora
