// A host may send far more than the one message a reply carries: the driver keeps what the message
// needs and stops there, so its memory never follows what the host sends.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <ostream>
#include <thread>

#include "support/client_support.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kMiB = 1 << 20;
// What a driver may grow by, or read, while it refuses or sets aside a reply of any length.
constexpr std::uint64_t kBound = 64 * kMiB;
// What a hostile host offers after the part of a reply that matters.
constexpr std::uint64_t kFlood = 512 * kMiB;

const Message kAnswer = sample_message("answer", "payload");
const std::string kEncoded = encoded(kAnswer);
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kFloodChunk = chunk(std::string(64 << 10, 'j'));
const std::string kFloodBytes(64 << 10, 'j');

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The prefix and length table of a message with a header of `header_len` bytes and these frames.
std::string framing(std::uint32_t header_len, const std::vector<std::uint32_t>& frame_lens) {
  std::string bytes = "VLM1" + be32(header_len) + be32(static_cast<std::uint32_t>(frame_lens.size()));
  for (const std::uint32_t len : frame_lens) bytes += be32(len);
  return bytes;
}

std::string head(unsigned status, std::uint64_t content_length) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(content_length) +
         "\r\n\r\n";
}

std::string fill_peer(std::string pattern, const std::string& peer) {
  for (std::size_t at; (at = pattern.find("{peer}")) != std::string::npos;) pattern.replace(at, 6, peer);
  return pattern;
}

// A text as a failure shows it: a long one by its start and its length.
std::string brief(const std::string& text) {
  if (text.size() <= 300) return text;
  return text.substr(0, 300) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The most the process's resident memory rose above its level at construction, sampled until destruction.
class ResidentGrowth {
 public:
  ResidentGrowth() : base_(resident()), sampler_([this] { sample(); }) {}
  ~ResidentGrowth() { stop(); }
  std::uint64_t peak() {
    stop();
    return peak_ > base_ ? peak_ - base_ : 0;
  }

 private:
  static std::uint64_t resident() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  void sample() {
    while (!stopping_) {
      peak_ = std::max(peak_, resident());
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  void stop() {
    stopping_ = true;
    if (sampler_.joinable()) sampler_.join();
  }

  const std::uint64_t base_;
  std::uint64_t peak_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread sampler_;
};

struct HostileCase {
  const char* name;
  Answer answer;
  std::string outcome;  // "ok" for kAnswer, otherwise the error text with {peer} for the endpoint
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileReplies : public ::testing::TestWithParam<std::tuple<HostileCase, Caller>> {};

TEST_P(HostileReplies, EndAtOnceWithinBoundedMemory) {
  const auto& [c, caller] = GetParam();
  FakePeer peer([&](const SeenRequest&, int) { return c.answer; });
  TransportConfig config = quick_config();
  config.request_timeout = Duration::from_secs(1);
  config.max_retries = 0;
  auto client = TransportClient::create(config);

  ResidentGrowth growth;
  auto result = post_from(caller, *client, peer.endpoint());
  const std::uint64_t grew = growth.peak();

  if (c.outcome == "ok") {
    ASSERT_TRUE(result.ok()) << error_text(result);
    EXPECT_EQ(result->header, kAnswer.header);
    EXPECT_EQ(result->frames, kAnswer.frames);
  } else {
    const std::string text = error_text(result), expected = fill_peer(c.outcome, peer.endpoint());
    EXPECT_TRUE(text == expected) << brief(text) << "\n  instead of\n" << brief(expected);
  }
  EXPECT_LT(grew, kBound);
  EXPECT_LT(client->stats().at(peer.endpoint()).bytes_received, kBound);
  if (c.answer.repeat_bytes > 0) {
    // The driver hung up long before the host was through.
    EXPECT_TRUE(peer.wait_closed(1, milliseconds(5000)));
    EXPECT_LT(peer.repeated(), kBound);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TransportClient, HostileReplies,
    ::testing::Combine(
        ::testing::Values(
            HostileCase{"WholeMessageThenEndlessChunks",
                        Answer{.first = kChunkedHead + chunk(kEncoded), .then = chunk(""), .repeat = kFloodChunk,
                               .repeat_bytes = kFlood / kFloodBytes.size() * kFloodChunk.size()},
                        "ok"},
            HostileCase{"WholeMessageThenEndlessSizedBody",
                        Answer{.first = head(200, kEncoded.size() + kFlood) + kEncoded, .repeat = kFloodBytes,
                               .repeat_bytes = kFlood},
                        "ok"},
            HostileCase{"HugeHeaderThenEndlessChunks",
                        Answer{.first = kChunkedHead + chunk(framing(0xFFFFFFFF, {})), .then = chunk(""),
                               .repeat = kFloodChunk, .repeat_bytes = kFlood / kFloodBytes.size() * kFloodChunk.size()},
                        "malformed response from {peer}: header too large: 4294967295 bytes exceeds limit of 1048576"},
            HostileCase{"HugeHeaderThenEndlessSizedBody",
                        Answer{.first = head(200, 12 + kFlood) + framing(0xFFFFFFFF, {}), .repeat = kFloodBytes,
                               .repeat_bytes = kFlood},
                        "malformed response from {peer}: header too large: 4294967295 bytes exceeds limit of 1048576"},
            HostileCase{"LengthPastAnyMessage",
                        Answer{.first = head(200, std::uint64_t{20} << 30), .close = true, .repeat = kFloodBytes,
                               .repeat_bytes = kFlood},
                        "malformed response from {peer}: message too large: 21474836480 bytes exceeds limit of "
                        "8589934592"},
            // Judged only once its framing is in: the length that a valid framing announces is
            // reserved, but faulted in no further ahead of what has arrived than a bounded window.
            HostileCase{"LargeFrameAnnouncedThenStalled",
                        Answer{.first = head(200, 12 + 4 + 1 + (std::uint64_t{1} << 30)) + framing(1, {1u << 30}) + "h",
                               .pause = milliseconds(3000)},
                        "request to {peer} timed out after 1s"},
            HostileCase{"ErrorWithEndlessChunks",
                        Answer{.first = "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n",
                               .then = chunk(""), .repeat = kFloodChunk,
                               .repeat_bytes = kFlood / kFloodBytes.size() * kFloodChunk.size()},
                        "peer {peer} returned 404 Not Found: " + kFloodBytes},
            HostileCase{"BackpressureWithEndlessSizedBody",
                        Answer{.first = head(429, kFlood), .repeat = kFloodBytes, .repeat_bytes = kFlood},
                        "peer {peer} applied backpressure: " + kFloodBytes}),
        ::testing::Values(Caller::own_thread, Caller::runtime_strand)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Caller::own_thread ? "FromOwnThread" : "FromRuntimeStrand");
    });

struct Ending {
  const char* name;
  Answer answer;
  bool reused;  // the connection goes back to the pool
  friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

class ReplyEndings : public ::testing::TestWithParam<Ending> {};

// Bytes past the message are never read: the connection they came on is closed rather than reused.
TEST_P(ReplyEndings, DecideWhetherTheConnectionIsReused) {
  const Ending& e = GetParam();
  FakePeer peer([&](const SeenRequest&, int) { return e.answer; });
  auto client = TransportClient::create(quick_config());
  for (int i = 0; i < 2; ++i) {
    auto result = post(*client, peer.endpoint());
    ASSERT_TRUE(result.ok()) << error_text(result);
    EXPECT_EQ(result->frames, kAnswer.frames);
  }
  EXPECT_EQ(peer.accepted(), e.reused ? 1 : 2);
  if (!e.reused) {
    EXPECT_TRUE(peer.wait_closed(1, milliseconds(2000)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    TransportClient, ReplyEndings,
    ::testing::Values(Ending{"SizedBodyEndingWithTheMessage", reply(200, kEncoded), true},
                      Ending{"SizedBodyWithMore", reply(200, kEncoded + "more"), false},
                      Ending{"ChunkedBodyEndingWithTheMessage", Answer{kChunkedHead + chunk(kEncoded) + chunk("")}, true},
                      Ending{"ChunkedBodyWhoseEndComesLater",
                             Answer{kChunkedHead + chunk(kEncoded), milliseconds(100), chunk("")}, true},
                      Ending{"ChunkedBodyWithMore", Answer{kChunkedHead + chunk(kEncoded) + chunk("more") + chunk("")},
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

// A document has no framing to judge it by: it is kept up to a bound that no document of an actor
// host comes near, and a body past it fails instead of being returned cut.
TEST(TransportClientGetText, EndlessBodyFailsOncePastItsBound) {
  FakePeer peer([](const SeenRequest&, int) {
    return Answer{.first = kChunkedHead, .then = chunk(""), .repeat = kFloodChunk,
                  .repeat_bytes = kFlood / kFloodBytes.size() * kFloodChunk.size()};
  });
  auto client = TransportClient::create(quick_config());
  auto text = get(*client, peer.endpoint(), "/introspect");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().to_string(),
            "request to " + peer.endpoint() + "/introspect failed: reply body longer than 16777216 bytes");
  EXPECT_TRUE(peer.wait_closed(1, milliseconds(5000)));
  EXPECT_LT(peer.repeated(), kBound);
}

constexpr std::uint64_t kMostDocument = 16 * kMiB;

enum class Delimited { ByClosing, ByLength, ByChunks };

// A 200 reply whose document is kMostDocument bytes followed by `extra`.
struct Document {
  const char* name;
  Delimited how;
  std::string extra;
  friend void PrintTo(const Document& d, std::ostream* os) { *os << d.name; }

  Answer answer() const {
    switch (how) {
      case Delimited::ByChunks:
        return Answer{.first = kChunkedHead, .then = (extra.empty() ? "" : chunk(extra)) + chunk(""),
                      .repeat = kFloodChunk, .repeat_bytes = kMostDocument / kFloodBytes.size() * kFloodChunk.size()};
      case Delimited::ByLength:
        return Answer{.first = head(200, kMostDocument + extra.size()), .then = extra, .repeat = kFloodBytes,
                      .repeat_bytes = kMostDocument};
      case Delimited::ByClosing:
        break;
    }
    return Answer{.first = "HTTP/1.1 200 OK\r\n\r\n", .then = extra, .close = true, .repeat = kFloodBytes,
                  .repeat_bytes = kMostDocument};
  }
};

class DocumentAtItsBound : public ::testing::TestWithParam<Document> {};

// However its end is marked, a document of exactly the bound is taken whole and one a byte longer
// is refused.
TEST_P(DocumentAtItsBound, IsTakenWholeAndAByteMoreIsRefused) {
  const Document& d = GetParam();
  FakePeer peer([&](const SeenRequest&, int) { return d.answer(); });
  auto client = TransportClient::create(quick_config());
  auto text = get(*client, peer.endpoint(), "/introspect");
  if (d.extra.empty()) {
    ASSERT_TRUE(text.ok()) << text.error().to_string();
    EXPECT_EQ(text->size(), kMostDocument);
  } else {
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().to_string(),
              "request to " + peer.endpoint() + "/introspect failed: reply body longer than 16777216 bytes");
  }
}

INSTANTIATE_TEST_SUITE_P(TransportClientGetText, DocumentAtItsBound,
                         ::testing::Values(Document{"EndedByClosing", Delimited::ByClosing, ""},
                                           Document{"EndedByClosingAByteLonger", Delimited::ByClosing, "x"},
                                           Document{"Sized", Delimited::ByLength, ""},
                                           Document{"SizedAByteLonger", Delimited::ByLength, "x"},
                                           Document{"Chunked", Delimited::ByChunks, ""},
                                           Document{"ChunkedAByteLonger", Delimited::ByChunks, "x"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
