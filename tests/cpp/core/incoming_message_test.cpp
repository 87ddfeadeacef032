#include "velmora/core/incoming_message.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "framing_support.hpp"

namespace velmora::test {
namespace {

constexpr Limits kSmall{.max_header_len = 8, .max_frames = 4, .max_frame_len = 1 << 20, .max_message_len = 1 << 20};

// What a body gives: an error's debug form, "none", or the header and frames.
std::string outcome(const Result<std::optional<Message>, FrameError>& decoded) {
  if (!decoded) return decoded.error().debug_string();
  if (!*decoded) return "none";
  std::string parts = "[" + text((*decoded)->header) + "]";
  for (const Bytes& frame : (*decoded)->frames) parts += "[" + text(frame) + "]";
  return parts;
}

// Feeds `body` in pieces of `piece` bytes the two ways the server does: read straight into the
// room offered, or, when none is offered, handed over to be kept or dropped.
void feed(IncomingMessage& incoming, std::string_view body, std::size_t piece) {
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string_view next = body.substr(at, piece);
    const std::span<std::uint8_t> room = incoming.space(next.size());
    if (room.empty()) {
      incoming.append(next.data(), next.size());
    } else {
      std::memcpy(room.data(), next.data(), room.size());
      incoming.commit(room.size());
      incoming.append(next.data() + room.size(), next.size() - room.size());
    }
  }
}

struct Body {
  const char* name;
  std::string bytes;
  friend void PrintTo(const Body& b, std::ostream* os) { *os << b.name; }
};

class IncomingBodies : public testing::TestWithParam<Body> {};

// However the body arrives, the answer is the one a decode of the whole body gives: judging early
// and dropping what is not kept must never change it.
TEST_P(IncomingBodies, GiveWhatOneDecodeOfTheWholeBodyGives) {
  const std::string& body = GetParam().bytes;
  BytesMut whole = buffer_of(body);
  const std::string expected = outcome(Decoder(kSmall).decode(whole));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, body.size() + 1}) {
    IncomingMessage incoming(kSmall);
    feed(incoming, body, piece);
    EXPECT_EQ(outcome(incoming.finish()), expected) << "pieces of " << piece;
  }
}

const std::string kWhole = encoded(make_message("hdr", {"one", "", "three"}));
const std::string kTail(5000, 't');

INSTANTIATE_TEST_SUITE_P(
    Bodies, IncomingBodies,
    testing::Values(Body{"Empty", ""}, Body{"Whole", kWhole}, Body{"WholeThenTail", kWhole + kTail},
                    Body{"Cut", kWhole.substr(0, kWhole.size() - 1)}, Body{"CutInTheTable", kWhole.substr(0, 15)},
                    Body{"LargeFrame", encoded(make_message("h", {std::string(300 << 10, 'f'), "g"})) + kTail},
                    Body{"BadMagicThenTail", wire_prefix(0, 0, "GARB") + kWhole + kTail},
                    Body{"HeaderPastItsBound", wire_prefix(9, 0) + kTail},
                    Body{"TotalPastItsBound", wire_prefix(0, 2) + length_table({1 << 20, 1}) + kTail},
                    Body{"EmptyMessageThenTail", wire_prefix(0, 0) + kTail}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeptCase {
  const char* name;
  std::string first;      // the bytes the decoder judges
  std::size_t kept;       // what is held once they are in, and ever after
  friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }
};

class IncomingKept : public testing::TestWithParam<KeptCase> {};

// After a refused message nothing more is held, and after a whole one nothing past its end: the
// rest of a body of any length passes through without growing the buffer.
TEST_P(IncomingKept, NothingPastWhatTheMessageNeeds) {
  const KeptCase& c = GetParam();
  IncomingMessage incoming(kSmall);
  feed(incoming, c.first, c.first.size());
  EXPECT_EQ(incoming.kept(), c.kept);
  feed(incoming, std::string(1 << 20, 'x'), 4096);
  EXPECT_EQ(incoming.kept(), c.kept);
  EXPECT_TRUE(incoming.space(4096).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kept, IncomingKept,
    testing::Values(KeptCase{"BadMagic", wire_prefix(0, 0, "GARB"), 0},
                    KeptCase{"TotalPastItsBound", wire_prefix(8, 2) + length_table({1 << 20, 1}), 0},
                    KeptCase{"WholeMessage", kWhole, 3 + 3 + 0 + 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer that announces a large body and sends nothing is offered little room to read into.
TEST(IncomingMessage, RoomFollowsWhatHasArrived) {
  IncomingMessage incoming;
  const std::size_t first = incoming.space(std::size_t{4} << 20).size();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, std::size_t{64} << 10);
}

// A body declared longer than any message the limits allow is refused before a byte of it is in;
// one of exactly that length is still judged by its framing.
TEST(IncomingMessage, DeclaredLengthPastTheLargestMessageIsRefusedAtOnce) {
  const std::uint64_t largest = kPrefixLen + 4 * kSmall.max_frames + kSmall.max_message_len;
  IncomingMessage at_most(kSmall);
  at_most.declare_length(largest);
  feed(at_most, kWhole, kWhole.size());
  EXPECT_EQ(outcome(at_most.finish()), "[hdr][one][][three]");

  IncomingMessage past(kSmall);
  past.declare_length(largest + 1);
  EXPECT_TRUE(past.refused());
  EXPECT_TRUE(past.space(4096).empty());
  EXPECT_EQ(outcome(past.finish()), "MessageTooLarge { len: " + std::to_string(largest + 1) + ", max: 1048576 }");
}

// Once the framing is in, the rest of the message may be reserved whole: every later byte lands in
// that room, and the frames handed out are views of it.
TEST(IncomingMessage, RestReservedWholeIsFilledWhereItLies) {
  const std::string frame(300 << 10, 'f');
  const std::string body = encoded(make_message("hdr", {frame}));
  IncomingMessage incoming(kSmall);
  EXPECT_TRUE(incoming.reserve_rest(~0ULL).empty());  // nothing announced yet
  const std::size_t first = kPrefixLen + 4 + 100;
  feed(incoming, body.substr(0, first), first);
  ASSERT_EQ(incoming.length(), body.size());

  const std::span<std::uint8_t> rest = incoming.reserve_rest(~0ULL);
  ASSERT_EQ(rest.size(), body.size() - first);
  for (std::size_t at = first; at < body.size();) {
    const std::span<std::uint8_t> room = incoming.space(4096);
    ASSERT_EQ(room.data(), rest.data() + (at - first));
    std::memcpy(room.data(), body.data() + at, room.size());
    incoming.commit(room.size());
    at += room.size();
  }
  auto decoded = incoming.finish();
  ASSERT_TRUE(decoded && *decoded);
  const Bytes& got = (*decoded)->frames.at(0);
  EXPECT_EQ(text(got), frame);
  EXPECT_EQ(got.data() + got.size(), rest.data() + rest.size());
}

}  // namespace
}  // namespace velmora::test
