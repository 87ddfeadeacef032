#include <gtest/gtest.h>

#include <ostream>

#include "support/client_support.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

constexpr int kAlways = 1 << 30;
const std::string kRefusal = "actor busy: 7 calls queued";

struct RetryCase {
  const char* name;
  std::size_t max_retries;
  int refusals;  // 429s before a 200
  int attempts;
  bool succeeds;
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, RefusalsAreRetriedWithGrowingPausesAndCounted) {
  const RetryCase& c = GetParam();
  const Message answer = sample_message("answer", "payload");
  FakePeer peer([&](const SeenRequest&, int index) {
    return index < c.refusals ? reply(429, kRefusal) : reply(200, encoded(answer));
  });
  TransportConfig config = quick_config();
  config.max_retries = c.max_retries;
  auto client = TransportClient::create(config);
  const Message request = sample_message();

  auto result = post(*client, peer.endpoint(), request);

  ASSERT_EQ(result.ok(), c.succeeds) << error_text(result);
  if (c.succeeds) {
    EXPECT_EQ(result->header, answer.header);
    EXPECT_EQ(result->frames, answer.frames);
  } else {
    ASSERT_TRUE(result.error().is<TransportError::Backpressure>());
    EXPECT_EQ(result.error().to_string(), "peer " + peer.endpoint() + " applied backpressure: " + kRefusal);
  }
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.attempts));
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto expected = milliseconds(25 * std::min<std::size_t>(i, 8));
    const auto pause = std::chrono::duration_cast<milliseconds>(seen[i].at - seen[i - 1].at);
    EXPECT_GE(pause, expected) << "before attempt " << i;
    EXPECT_LT(pause, expected + milliseconds(250)) << "before attempt " << i;
    EXPECT_EQ(seen[i].body, seen[0].body);
  }
  const std::uint64_t length = encoded(request).size();
  const int refused = std::min(c.refusals, c.attempts);
  const std::uint64_t received = refused * kRefusal.size() + (c.succeeds ? encoded(answer).size() : 0);
  const PeerStats expected{static_cast<std::uint64_t>(c.attempts), static_cast<std::uint64_t>(c.attempts - 1),
                           c.succeeds ? 0u : 1u, c.attempts * length, received};
  EXPECT_EQ(client->stats().at(peer.endpoint()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    TransportClient, Retries,
    ::testing::Values(RetryCase{"ThreeRefusalsThenSuccess", 16, 3, 4, true},
                      RetryCase{"NoRetryAllowed", 0, kAlways, 1, false},
                      RetryCase{"DefaultRetriesRunOut", 16, kAlways, 17, false},
                      RetryCase{"LastRetrySucceeds", 2, 2, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportClientRetries, OnlyBackpressureIsRetried) {
  FakePeer peer([](const SeenRequest&, int) { return reply(503, "down"); });
  auto client = TransportClient::create(quick_config());
  auto result = post(*client, peer.endpoint());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "peer " + peer.endpoint() + " returned 503 Service Unavailable: down");
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(client->stats().at(peer.endpoint()).retries, 0u);
}

}  // namespace
}  // namespace velmora::test
