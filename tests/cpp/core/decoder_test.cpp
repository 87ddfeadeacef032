#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framing_support.hpp"
#include "velmora/core/framing.hpp"

namespace velmora {
namespace {

using test::buffer_of;
using test::encoded;
using test::length_table;
using test::make_message;
using test::text;
using test::wire_prefix;

void expect_same_message(const Message& actual, const Message& expected) {
  EXPECT_EQ(text(actual.header), text(expected.header));
  ASSERT_EQ(actual.frames.size(), expected.frames.size());
  for (std::size_t i = 0; i < expected.frames.size(); ++i) EXPECT_EQ(text(actual.frames[i]), text(expected.frames[i])) << "frame " << i;
}

struct Shape {
  const char* name;
  std::string header;
  std::vector<std::string> frames;
  friend void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }
};

class DecodeShapes : public testing::TestWithParam<Shape> {
 protected:
  Message message() const { return make_message(GetParam().header, GetParam().frames); }

  // Where each piece of the encoding ends: prefix, length table, header, then every frame.
  std::vector<std::size_t> piece_ends() const {
    const Shape& s = GetParam();
    std::vector<std::size_t> ends{12, 12 + 4 * s.frames.size()};
    ends.push_back(ends.back() + s.header.size());
    for (const auto& f : s.frames) ends.push_back(ends.back() + f.size());
    return ends;
  }

  // The stage index once `fed` bytes are in, while the message is still incomplete.
  std::size_t stage_after(std::size_t fed) const {
    const auto ends = piece_ends();
    if (fed < ends[0]) return 0;  // AwaitPrefix
    if (fed < ends[1]) return 1;  // AwaitLengths
    if (fed < ends[2]) return 2;  // AwaitHeader
    return 3;                     // AwaitFrames
  }
};

// Fed one byte at a time, the decoder must have consumed exactly the whole pieces that are
// complete after every call, never part of one, and return the message on the last byte.
TEST_P(DecodeShapes, ByteAtATimeConsumesOnlyWholePieces) {
  const std::string wire = encoded(message());
  const auto ends = piece_ends();
  Decoder decoder;
  BytesMut buf;
  auto first = decoder.decode(buf);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  for (std::size_t fed = 1; fed <= wire.size(); ++fed) {
    buf.append(&wire[fed - 1], 1);
    auto out = decoder.decode(buf);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    if (fed < wire.size()) {
      ASSERT_FALSE(out->has_value()) << "message before its last byte, at " << fed;
      std::size_t whole = 0;
      for (std::size_t end : ends)
        if (end <= fed) whole = end;
      ASSERT_EQ(fed - buf.size(), whole) << "after " << fed << " bytes";
      ASSERT_EQ(decoder.stage().index(), stage_after(fed)) << "after " << fed << " bytes";
      continue;
    }
    ASSERT_TRUE(out->has_value());
    expect_same_message(**out, message());
    EXPECT_TRUE(buf.empty());
    EXPECT_TRUE(decoder.at_message_boundary());
  }
}

// Decoding from one buffer holding the whole message copies nothing: every view points into
// the input storage at its offset, and keeps that storage alive after the buffer is gone.
TEST_P(DecodeShapes, ViewsShareTheInputBuffer) {
  const std::string wire = encoded(message());
  Message decoded;
  {
    BytesMut buf = buffer_of(wire);
    const std::uint8_t* base = buf.data();
    Decoder decoder;
    auto out = decoder.decode(buf);
    ASSERT_TRUE(out.ok() && out->has_value());
    decoded = std::move(**out);
    std::size_t offset = 12 + 4 * decoded.frames.size();
    if (!decoded.header.empty()) {
      EXPECT_EQ(decoded.header.data(), base + offset);
    }
    offset += decoded.header.size();
    for (const Bytes& f : decoded.frames) {
      if (!f.empty()) {
        EXPECT_EQ(f.data(), base + offset);
      }
      offset += f.size();
    }
    EXPECT_TRUE(buf.empty());
  }
  expect_same_message(decoded, message());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeShapes,
    testing::Values(Shape{"Empty", "", {}}, Shape{"HeaderOnly", "hdr", {}}, Shape{"EmptyHeaderAndFrames", "", {"", ""}},
                    Shape{"Mixed", "header", {"a", "", "payload", ""}},
                    Shape{"LargeFrames", std::string(300, 'h'), {std::string(5000, 'x'), std::string(70000, 'y')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, BackToBackMessagesComeOneCallAtATime) {
  const Message first = make_message("one", {"1"});
  const Message second = make_message("two", {"22", ""});
  const std::string partial_third = encoded(first).substr(0, 5);
  BytesMut buf = buffer_of(encoded(first) + encoded(second) + partial_third);
  Decoder decoder;

  auto a = decoder.decode(buf);
  ASSERT_TRUE(a.ok() && a->has_value());
  expect_same_message(**a, first);
  EXPECT_EQ(buf.size(), encoded(second).size() + partial_third.size());

  auto b = decoder.decode(buf);
  ASSERT_TRUE(b.ok() && b->has_value());
  expect_same_message(**b, second);

  auto c = decoder.decode(buf);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->has_value());
  EXPECT_EQ(buf.size(), partial_third.size());
  EXPECT_TRUE(decoder.at_message_boundary());
}

constexpr Limits kSmall{8, 4, 5, 18};

struct BoundCase {
  const char* name;
  Limits limits;
  std::size_t header_len;
  std::vector<std::size_t> frame_lens;
  friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeAtBounds : public testing::TestWithParam<BoundCase> {};

TEST_P(DecodeAtBounds, ValueEqualToItsBoundIsAccepted) {
  const BoundCase& c = GetParam();
  std::vector<std::string> frames;
  for (std::size_t len : c.frame_lens) frames.emplace_back(len, 'f');
  const Message m = make_message(std::string(c.header_len, 'h'), frames);
  BytesMut buf = buffer_of(encoded(m));
  Decoder decoder(c.limits);
  auto out = decoder.decode(buf);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_TRUE(out->has_value());
  expect_same_message(**out, m);
}

INSTANTIATE_TEST_SUITE_P(Bounds, DecodeAtBounds,
                         testing::Values(BoundCase{"Header", kSmall, 8, {}}, BoundCase{"FrameCount", kSmall, 0, {0, 0, 0, 0}},
                                         BoundCase{"FrameLen", kSmall, 0, {5}}, BoundCase{"Total", kSmall, 8, {5, 5}},
                                         BoundCase{"AllZero", Limits{0, 0, 0, 0}, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  Limits limits;
  std::string input;  // exactly the pieces read up to and including the one that fails
  const char* error;  // debug form
  bool at_boundary;   // prefix errors leave the stage between messages, table errors do not
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeErrors : public testing::TestWithParam<ErrorCase> {};

// The error comes with the last byte of the failing piece, not before and without waiting for
// the payload; it consumes what was read, poisons the decoder, and from then on nothing is
// consumed however many bytes arrive.
TEST_P(DecodeErrors, FailAsEarlyAsTheDataAllowsThenStayPoisoned) {
  const ErrorCase& c = GetParam();
  Decoder decoder(c.limits);
  BytesMut buf = buffer_of(c.input.substr(0, c.input.size() - 1));
  auto early = decoder.decode(buf);
  ASSERT_TRUE(early.ok()) << early.error().to_string();
  EXPECT_FALSE(early->has_value());

  buf.append(&c.input.back(), 1);
  auto failed = decoder.decode(buf);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().debug_string(), c.error);
  EXPECT_TRUE(buf.empty());
  EXPECT_TRUE(decoder.poisoned());
  EXPECT_EQ(decoder.at_message_boundary(), c.at_boundary);

  const std::string valid = encoded(make_message("h", {"f"}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    buf.append(valid.data(), valid.size());
    auto again = decoder.decode(buf);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().debug_string(), "Poisoned");
    EXPECT_EQ(buf.size(), valid.size() * (attempt + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Prefix, DecodeErrors,
    testing::Values(
        ErrorCase{"BadMagic", kSmall, wire_prefix(0, 0, "VLM2"),
                  "BadMagic { expected: [86, 76, 77, 49], found: [86, 76, 77, 50] }", true},
        ErrorCase{"BadMagicBeforeLimits", kSmall, wire_prefix(100, 100, "vlm1"),
                  "BadMagic { expected: [86, 76, 77, 49], found: [118, 108, 109, 49] }", true},
        ErrorCase{"HeaderPastBound", kSmall, wire_prefix(9, 0), "HeaderTooLarge { len: 9, max: 8 }", true},
        ErrorCase{"HeaderBeforeCount", kSmall, wire_prefix(9, 5), "HeaderTooLarge { len: 9, max: 8 }", true},
        ErrorCase{"LargestHeaderUnderDefaults", Limits{}, wire_prefix(0xFFFFFFFF, 0),
                  "HeaderTooLarge { len: 4294967295, max: 1048576 }", true},
        ErrorCase{"CountPastBound", kSmall, wire_prefix(0, 5), "TooManyFrames { n: 5, max: 4 }", true},
        ErrorCase{"LargestCountUnderDefaults", Limits{}, wire_prefix(0, 0xFFFFFFFF),
                  "TooManyFrames { n: 4294967295, max: 4096 }", true}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LengthTable, DecodeErrors,
    testing::Values(
        ErrorCase{"FramePastBound", kSmall, wire_prefix(0, 2) + length_table({5, 6}),
                  "FrameTooLarge { index: 1, len: 6, max: 5 }", false},
        ErrorCase{"FrameBoundBeforeTotalAtOneIndex", kSmall, wire_prefix(8, 2) + length_table({5, 6}),
                  "FrameTooLarge { index: 1, len: 6, max: 5 }", false},
        ErrorCase{"RunningTotalBeforeLaterFrame", kSmall, wire_prefix(8, 4) + length_table({5, 5, 1, 9}),
                  "MessageTooLarge { len: 19, max: 18 }", false},
        ErrorCase{"HeaderOnlyPastTotal", Limits{8, 4, 5, 4}, wire_prefix(5, 0),
                  "MessageTooLarge { len: 5, max: 4 }", false},
        ErrorCase{"TotalPast4GiBIsNotWrapped", Limits{}, wire_prefix(0, 3) + length_table({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}),
                  "MessageTooLarge { len: 12884901885, max: 8589934592 }", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
