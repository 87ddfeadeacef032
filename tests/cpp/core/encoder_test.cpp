#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framing_support.hpp"
#include "velmora/core/framing.hpp"

namespace velmora {
namespace {

using test::make_message;
using test::text;

constexpr std::uint64_t k4G = std::uint64_t{1} << 32;

std::string concat(const std::vector<Bytes>& chunks) {
  std::string out;
  for (const Bytes& c : chunks) out += text(c);
  return out;
}

TEST(Limits, Defaults) {
  const Limits d = Limits::defaults();
  EXPECT_EQ(d.max_header_len, 1048576u);
  EXPECT_EQ(d.max_frames, 4096u);
  EXPECT_EQ(d.max_frame_len, k4G);
  EXPECT_EQ(d.max_message_len, 2 * k4G);
}

struct WireCase {
  const char* name;
  std::string header;
  std::vector<std::string> frames;
  std::string wire;
  friend void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeWire : public testing::TestWithParam<WireCase> {};

TEST_P(EncodeWire, BothFormsGiveTheExactBytes) {
  const Message m = make_message(GetParam().header, GetParam().frames);
  auto whole = m.encode_to_vec(Limits{});
  ASSERT_TRUE(whole.ok()) << whole.error().to_string();
  EXPECT_EQ(text(*whole), GetParam().wire);
  auto chunks = m.encode_chunks(Limits{});
  ASSERT_TRUE(chunks.ok());
  EXPECT_EQ(concat(*chunks), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, EncodeWire,
    testing::Values(
        WireCase{"Empty", "", {}, std::string("VLM1\0\0\0\0\0\0\0\0", 12)},
        WireCase{"OneEmptyFrame", "", {""}, std::string("VLM1\0\0\0\0\0\0\0\1\0\0\0\0", 16)},
        WireCase{"HeaderAndOneByte", "abc", {"x"},
                 std::string("\x56\x4C\x4D\x31\0\0\0\3\0\0\0\1\0\0\0\1abcx", 20)},
        WireCase{"SeveralFrames", "h", {"one", "", "three"},
                 test::wire_prefix(1, 3) + test::length_table({3, 0, 5}) + "h" + "one" + "three"},
        WireCase{"LengthsAreBigEndian", std::string(0x0102, 'h'), {std::string(0x010203, 'f')},
                 std::string("VLM1\0\0\x01\x02\0\0\0\1\0\x01\x02\x03", 16) + std::string(0x0102, 'h') +
                     std::string(0x010203, 'f')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encoder, ChunksShareHeaderAndFramesAndOnlyThePrefixIsNew) {
  const Message m = make_message("header", {"a", "", "bc"});
  auto chunks = m.encode_chunks(Limits{});
  ASSERT_TRUE(chunks.ok());
  ASSERT_EQ(chunks->size(), m.frames.size() + 2);
  EXPECT_EQ((*chunks)[0].size(), 12 + 4 * m.frames.size());
  EXPECT_EQ((*chunks)[1].data(), m.header.data());
  for (std::size_t i = 0; i < m.frames.size(); ++i) EXPECT_EQ((*chunks)[i + 2].data(), m.frames[i].data()) << i;
}

TEST(Encoder, FailureLeavesTheMessageReusableUnderOtherLimits) {
  const Message m = make_message("abcd", {"xyz"});
  const Bytes header_before = m.header;
  auto refused = m.encode_to_vec(Limits{3, 1, 3, 7});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(m.header.data(), header_before.data());
  auto accepted = m.encode_to_vec(Limits{4, 1, 3, 7});
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(text(*accepted), test::encoded(m));
}

// A read-only mapping of 2^32 + 1 zero bytes that costs no memory: it lets a view claim more
// than 4 GiB. Reading it is safe (the zero page), though a correct encoder never gets that far
// with these sizes: every such case must fail in the checks, before anything is copied.
const Bytes& huge_zeros() {
  static const Bytes view = [] {
    const std::size_t size = k4G + 1;
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map 4 GiB of address space");
    std::shared_ptr<const void> owner(p, [size](const void* q) { munmap(const_cast<void*>(q), size); });
    return Bytes(std::move(owner), static_cast<const std::uint8_t*>(p), size);
  }();
  return view;
}

// Small sizes get real, distinct bytes; sizes past what a test should allocate come from the mapping.
Bytes view_of_size(std::uint64_t size) {
  if (size > 4096) return huge_zeros().slice(0, size);
  return Bytes::copy_from(std::string(size, static_cast<char>('a' + size % 26)));
}

struct LimitCase {
  const char* name;
  Limits limits;
  std::uint64_t header_len;
  std::vector<std::uint64_t> frame_lens;
  const char* error;  // debug form of the expected error, or nullptr when the message encodes
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(EncodeLimits, ChecksInOrderAndBoundsAreInclusive) {
  const LimitCase& c = GetParam();
  Message m{view_of_size(c.header_len), {}};
  for (std::uint64_t len : c.frame_lens) m.frames.push_back(view_of_size(len));

  auto chunks = m.encode_chunks(c.limits);
  if (c.error == nullptr) {
    ASSERT_TRUE(chunks.ok()) << chunks.error().to_string();
    auto whole = m.encode_to_vec(c.limits);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(text(*whole), concat(*chunks));
    return;
  }
  ASSERT_FALSE(chunks.ok());
  EXPECT_EQ(chunks.error().debug_string(), c.error);
  auto whole = m.encode_to_vec(c.limits);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().debug_string(), c.error);
}

constexpr Limits kSmall{8, 3, 5, 18};

INSTANTIATE_TEST_SUITE_P(
    Bounds, EncodeLimits,
    testing::Values(
        LimitCase{"HeaderAtBound", kSmall, 8, {}, nullptr},
        LimitCase{"HeaderPastBound", kSmall, 9, {}, "HeaderTooLarge { len: 9, max: 8 }"},
        LimitCase{"FramesAtBound", kSmall, 0, {0, 0, 0}, nullptr},
        LimitCase{"FramesPastBound", kSmall, 0, {0, 0, 0, 0}, "TooManyFrames { n: 4, max: 3 }"},
        LimitCase{"FrameAtBound", kSmall, 0, {5}, nullptr},
        LimitCase{"FramePastBound", kSmall, 0, {1, 6}, "FrameTooLarge { index: 1, len: 6, max: 5 }"},
        LimitCase{"TotalAtBound", kSmall, 8, {5, 5}, nullptr},
        LimitCase{"TotalPastBound", kSmall, 8, {5, 5, 1}, "MessageTooLarge { len: 19, max: 18 }"},
        LimitCase{"HeaderOnlyPastTotal", Limits{8, 3, 5, 4}, 5, {}, "MessageTooLarge { len: 5, max: 4 }"},
        LimitCase{"ZeroLimitsEmptyMessage", Limits{0, 0, 0, 0}, 0, {}, nullptr},
        LimitCase{"ZeroLimitsEmptyFrame", Limits{0, 0, 0, 0}, 0, {0}, "TooManyFrames { n: 1, max: 0 }"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several bounds broken at once: the first in check order is reported.
INSTANTIATE_TEST_SUITE_P(
    Order, EncodeLimits,
    testing::Values(
        LimitCase{"HeaderBeforeCount", kSmall, 9, {6, 6, 6, 6}, "HeaderTooLarge { len: 9, max: 8 }"},
        LimitCase{"CountBeforeFrames", kSmall, 8, {6, 6, 6, 6}, "TooManyFrames { n: 4, max: 3 }"},
        LimitCase{"LowestFrameIndex", kSmall, 8, {5, 7, 6}, "FrameTooLarge { index: 1, len: 7, max: 5 }"},
        LimitCase{"FramesBeforeTotal", kSmall, 8, {5, 5, 6}, "FrameTooLarge { index: 2, len: 6, max: 5 }"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths the 32-bit fields cannot hold, under limits that would allow them. These views are
// backed by the zero mapping; every case fails in the checks, so nothing is copied.
INSTANTIATE_TEST_SUITE_P(
    FieldWidth, EncodeLimits,
    testing::Values(
        LimitCase{"HeaderOf4GiB", Limits{2 * k4G, 1, k4G, 4 * k4G}, k4G, {},
                  "HeaderTooLarge { len: 4294967296, max: 4294967295 }"},
        LimitCase{"HeaderJustFitsTheField", Limits{2 * k4G, 1, k4G, 0}, k4G - 1, {},
                  "MessageTooLarge { len: 4294967295, max: 0 }"},
        LimitCase{"FrameOf4GiBUnderDefaults", Limits{}, 0, {1, k4G},
                  "FrameTooLarge { index: 1, len: 4294967296, max: 4294967295 }"},
        LimitCase{"FrameJustFitsTheField", Limits{0, 1, k4G, 0}, 0, {k4G - 1},
                  "MessageTooLarge { len: 4294967295, max: 0 }"},
        LimitCase{"TotalPast4GiBIsNotWrapped", Limits{0, 3, k4G, 2 * k4G - 3}, 0, {k4G - 1, k4G - 1},
                  "MessageTooLarge { len: 8589934590, max: 8589934589 }"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
