#include <gtest/gtest.h>

#include <ostream>

#include "support/client_support.hpp"
#include "velmora/transport/http/reply_reader.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

const Message kAnswer = sample_message("answer", "payload");

std::string fill_peer(std::string pattern, const std::string& peer) {
  for (std::size_t at; (at = pattern.find("{peer}")) != std::string::npos;) pattern.replace(at, 6, peer);
  return pattern;
}

struct ReplyCase {
  const char* name;
  Answer answer;
  std::string outcome;  // "ok" for kAnswer, otherwise the error text with {peer} for the endpoint
  int timeout_ms = 10000;
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

// Each case from a caller's own thread and from a runtime strand: the two ways a request waits.
class Replies : public ::testing::TestWithParam<std::tuple<ReplyCase, Caller>> {};

TEST_P(Replies, AreTurnedIntoTheMessageOrTheRightError) {
  const auto& [c, caller] = GetParam();
  FakePeer peer([&](const SeenRequest&, int) { return c.answer; });
  TransportConfig config = quick_config();
  config.request_timeout = Duration::from_millis(c.timeout_ms);
  auto client = TransportClient::create(config);

  auto result = post_from(caller, *client, peer.endpoint());

  if (c.outcome == "ok") {
    ASSERT_TRUE(result.ok()) << error_text(result);
    EXPECT_EQ(result->header, kAnswer.header);
    EXPECT_EQ(result->frames, kAnswer.frames);
  } else {
    EXPECT_EQ(error_text(result), fill_peer(c.outcome, peer.endpoint()));
  }
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(client->stats().at(peer.endpoint()).failures, c.outcome == "ok" ? 0u : 1u);
}

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kEncoded = encoded(kAnswer);
const std::string kHalf = kEncoded.substr(0, kEncoded.size() / 2);
const std::string kHeadAndSome = http_response(200, kEncoded).substr(0, 60);
const std::string kRest = http_response(200, kEncoded).substr(60);
// Longer than the 64 KiB Beast can store of one field.
const std::string kLongField(70000, 'a');
// Fields Beast can store, but more of them than a reply head may take.
std::string many_fields() {
  std::string fields;
  for (int i = 0; fields.size() <= kMaxReplyHead; ++i) {
    fields += "X-" + std::to_string(i) + ": " + std::string(60000, 'a') + "\r\n";
  }
  return fields;
}
const std::string kManyFields = many_fields();

INSTANTIATE_TEST_SUITE_P(
    TransportClient, Replies,
    ::testing::Combine(::testing::Values(
        ReplyCase{"Success", reply(200, kEncoded), "ok"},
        ReplyCase{"AnyTwoHundred", reply(299, kEncoded), "ok"},
        ReplyCase{"TrailingBytesIgnored", reply(200, kEncoded + "more"), "ok"},
        ReplyCase{"Chunked", Answer{kChunked + chunk(kHalf) + chunk(kEncoded.substr(kHalf.size())) + chunk("")}, "ok"},
        ReplyCase{"EndedByClose", Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kEncoded, {}, {}, true}, "ok"},
        // A body is waited for as long as it keeps coming, and no longer than one timeout after it stops.
        ReplyCase{"BodyThatKeepsComing",
                  Answer{.first = kHeadAndSome, .pause = milliseconds(100), .then = kRest, .pieces = 6}, "ok", 300},
        ReplyCase{"StalledBody", Answer{kHeadAndSome, milliseconds(3000), kRest},
                  "request to {peer} timed out after 300ms", 300},
        ReplyCase{"StalledChunkedBody",
                  Answer{kChunked + chunk(kHalf), milliseconds(3000), chunk(kEncoded.substr(kHalf.size())) + chunk("")},
                  "request to {peer} timed out after 300ms", 300},
        ReplyCase{"EmptyBody", reply(200, ""), "response from {peer} was truncated"},
        ReplyCase{"HalfAMessage", reply(200, kHalf), "response from {peer} was truncated"},
        ReplyCase{"NotAMessage", reply(200, "this is not a framed message"),
                  "malformed response from {peer}: bad magic: expected [86, 76, 77, 49], found [116, 104, 105, 115]"},
        ReplyCase{"NotFound", reply(404, "no such path: /x"), "peer {peer} returned 404 Not Found: no such path: /x"},
        ReplyCase{"UnknownStatus", reply(599, "?"), "peer {peer} returned 599 <unknown status code>: ?"},
        ReplyCase{"BodyNotUtf8", reply(500, "bad \xff byte"), "peer {peer} returned 500 Internal Server Error: bad \xEF\xBF\xBD byte"},
        ReplyCase{"NotHttp", Answer{"garbage\r\n\r\n", {}, {}, true}, "request to {peer}/actor/call failed: client error (SendRequest)"},
        ReplyCase{"FieldLongerThanAHeadStores", Answer{"HTTP/1.1 200 OK\r\nX-Long: " + kLongField + "\r\n\r\n"},
                  "request to {peer}/actor/call failed: client error (SendRequest)"},
        ReplyCase{"HeadPastItsLimit", Answer{"HTTP/1.1 200 OK\r\n" + kManyFields + "\r\n"},
                  "request to {peer}/actor/call failed: client error (SendRequest)"},
        ReplyCase{"TrailerFieldLongerThanAHeadStores",
                  Answer{kChunked + chunk(kEncoded) + "0\r\nX-Long: " + kLongField + "\r\n\r\n"},
                  "request to {peer}/actor/call failed: failed to read the reply body: header limit exceeded"},
        ReplyCase{"ClosedWithoutReply", Answer{"", {}, {}, true}, "request to {peer}/actor/call failed: client error (SendRequest)"},
        ReplyCase{"BodyCutShort", Answer{http_response(200, kEncoded).substr(0, 70), {}, {}, true},
                  "request to {peer}/actor/call failed: connection closed before message completed"},
        ReplyCase{"ChunkedCutShort", Answer{kChunked + chunk(kHalf), {}, {}, true},
                  "request to {peer}/actor/call failed: connection closed before message completed"},
        ReplyCase{"Silent", Answer{.silent = true}, "request to {peer} timed out after 200ms", 200},
        ReplyCase{"SlowHead", Answer{"", milliseconds(600), http_response(200, kEncoded)},
                  "request to {peer} timed out after 200ms", 200}),
                       ::testing::Values(Caller::own_thread, Caller::runtime_strand)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Caller::own_thread ? "FromOwnThread" : "FromRuntimeStrand");
    });

TEST(TransportClientRequest, SendsOnePostWithTypeLengthAndHost) {
  FakePeer peer([](const SeenRequest&, int) { return reply(200, kEncoded); });
  auto client = TransportClient::create(quick_config());
  const Message request = sample_message();
  ASSERT_TRUE(post(*client, peer.endpoint(), request, "/task/fetch?x=1").ok());
  const SeenRequest seen = peer.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/task/fetch?x=1");
  EXPECT_EQ(seen.headers.at("content-type"), "application/x-velmora");
  EXPECT_EQ(seen.headers.at("content-length"), std::to_string(encoded(request).size()));
  EXPECT_EQ(seen.headers.at("host"), peer.endpoint());
  EXPECT_EQ(seen.body, encoded(request));
}

TEST(TransportClientRequest, MessageThatCannotBeEncodedFailsBeforeAnyIo) {
  FakePeer peer([](const SeenRequest&, int) { return reply(200, kEncoded); });
  TransportConfig config = quick_config();
  config.limits.max_frames = 1;
  auto client = TransportClient::create(config);
  const Message two_frames{Bytes::copy_from("h"), {Bytes::copy_from("a"), Bytes::copy_from("b")}};
  auto result = post(*client, peer.endpoint(), two_frames);
  EXPECT_EQ(error_text(result), "malformed response from " + peer.endpoint() + ": too many frames: 2 exceeds limit of 1");
  EXPECT_TRUE(client->stats().empty());
  EXPECT_EQ(peer.accepted(), 0);
}

TEST(TransportClientRequest, PeerTextThatIsNoUriFailsAfterCounting) {
  auto client = TransportClient::create(quick_config());
  const Message request = sample_message();
  auto result = post(*client, "127.0.0.1:1 2", request);
  EXPECT_EQ(error_text(result), "request to 127.0.0.1:1 2/actor/call failed: invalid URI character");
  const PeerStats expected{1, 0, 1, encoded(request).size(), 0};
  EXPECT_EQ(client->stats().at("127.0.0.1:1 2"), expected);
}

TEST(TransportClientRequest, NothingListeningFailsToConnectWithoutRetry) {
  int port;
  { FakePeer gone([](const SeenRequest&, int) { return Answer{}; }); port = gone.port(); }
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  auto client = TransportClient::create(quick_config());
  EXPECT_EQ(error_text(post(*client, endpoint)), "request to " + endpoint + "/actor/call failed: client error (Connect)");
  EXPECT_EQ(client->stats().at(endpoint).requests, 1u);
  EXPECT_EQ(client->stats().at(endpoint).failures, 1u);
}

TEST(TransportClientRequest, ConnectionThatNeverCompletesTimesOut) {
  BlackHole hole;
  TransportConfig config = quick_config();
  config.request_timeout = Duration::from_millis(300);
  auto client = TransportClient::create(config);
  std::string text;
  const auto elapsed = time_of([&] { text = error_text(post(*client, hole.endpoint())); });
  EXPECT_EQ(text, "request to " + hole.endpoint() + " timed out after 300ms");
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(2000));
}

TEST(TransportClientRequest, LargeReplyArrivesWholeAndIsCounted) {
  // Beyond any default body limit of the HTTP layer and large enough to be faulted in ahead; no
  // two neighbouring pages alike, so a page lost or zeroed on the way shows.
  std::string big(20 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4096) % 251);
  const Message answer = sample_message("big", big);
  FakePeer peer([&](const SeenRequest&, int) { return reply(200, encoded(answer)); });
  auto client = TransportClient::create(quick_config());
  for (Caller caller : {Caller::own_thread, Caller::runtime_strand}) {
    auto result = post_from(caller, *client, peer.endpoint());
    ASSERT_TRUE(result.ok()) << error_text(result);
    EXPECT_EQ(result->frames.at(0), answer.frames.at(0));
  }
  EXPECT_EQ(client->stats().at(peer.endpoint()).bytes_received, 2 * encoded(answer).size());
}

TEST(TransportClientGetText, ReturnsTheBodyAsTextAndCountsNothing) {
  FakePeer peer([](const SeenRequest& r, int) {
    return r.target == "/busy" ? reply(429, "slow down") : reply(200, "{\"status\": \"ok\"} \xC3");
  });
  auto client = TransportClient::create(quick_config());

  auto text = get(*client, peer.endpoint(), "/health?verbose=1");
  ASSERT_TRUE(text.ok()) << text.error().to_string();
  EXPECT_EQ(*text, "{\"status\": \"ok\"} \xEF\xBF\xBD");
  const SeenRequest seen = peer.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/health?verbose=1");
  EXPECT_EQ(seen.headers.at("host"), peer.endpoint());
  EXPECT_EQ(seen.headers.count("content-type"), 0u);

  auto busy = get(*client, peer.endpoint(), "/busy");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().to_string(), "peer " + peer.endpoint() + " returned 429 Too Many Requests: slow down");
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_TRUE(client->stats().empty());
}

TEST(TransportErrorText, EachVariantNamesThePeer) {
  const std::string p = "10.0.0.1:9";
  const std::vector<std::pair<TransportError, std::string>> cases = {
      {{TransportError::Request{p, "/x", "client error (Connect)"}}, "request to 10.0.0.1:9/x failed: client error (Connect)"},
      {{TransportError::Backpressure{p, "full"}}, "peer 10.0.0.1:9 applied backpressure: full"},
      {{TransportError::Status{p, "gone", 410}}, "peer 10.0.0.1:9 returned 410 Gone: gone"},
      {{TransportError::Status{p, "", 444}}, "peer 10.0.0.1:9 returned 444 <unknown status code>: "},
      {{TransportError::Truncated{p}}, "response from 10.0.0.1:9 was truncated"},
      {{TransportError::Timeout{p, Duration::from_secs(300)}}, "request to 10.0.0.1:9 timed out after 300s"},
      {{TransportError::Timeout{p, Duration::from_millis(1500)}}, "request to 10.0.0.1:9 timed out after 1.5s"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

}  // namespace
}  // namespace velmora::test
