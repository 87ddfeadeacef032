#include "velmora/core/bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/core/result.hpp"

namespace velmora {
namespace {

TEST(Bytes, CloneSliceAndFromVectorShareStorage) {
  std::vector<std::uint8_t> raw{'h', 'e', 'l', 'l', 'o'};
  const std::uint8_t* raw_data = raw.data();
  const Bytes whole = Bytes::from_vector(std::move(raw));
  EXPECT_EQ(whole.data(), raw_data);

  const Bytes clone = whole;
  EXPECT_EQ(clone.data(), whole.data());
  const Bytes middle = whole.slice(1, 3);
  EXPECT_EQ(middle.data(), whole.data() + 1);
  EXPECT_EQ(middle, std::string_view("ell"));
  EXPECT_EQ(middle.owner(), whole.owner());
}

TEST(Bytes, SliceIsClampedToTheView) {
  const Bytes b = Bytes::copy_from("abcdef");
  EXPECT_EQ(b.slice(4, 100), std::string_view("ef"));
  EXPECT_TRUE(b.slice(6, 1).empty());
  EXPECT_TRUE(b.slice(100, 100).empty());
}

TEST(Bytes, CopyFromCopiesAndOutlivesItsSource) {
  std::string source = "payload";
  const Bytes b = Bytes::copy_from(source);
  EXPECT_NE(static_cast<const void*>(b.data()), static_cast<const void*>(source.data()));
  source.assign(7, 'x');
  EXPECT_EQ(b, std::string_view("payload"));
}

TEST(Bytes, EmptyViewsOwnNothing) {
  EXPECT_EQ(Bytes().owner(), nullptr);
  EXPECT_EQ(Bytes::copy_from("").owner(), nullptr);
  EXPECT_EQ(Bytes::from_vector({}).owner(), nullptr);
  EXPECT_EQ(Bytes::copy_from("abc").slice(1, 0).owner(), nullptr);
  EXPECT_EQ(Bytes(), Bytes::copy_from(""));
}

TEST(BytesMut, SplitToHandsOutTheFrontWithoutCopying) {
  BytesMut buf;
  buf.append(std::string_view("headbody").data(), 8);
  const std::uint8_t* front = buf.data();
  const Bytes head = buf.split_to(4);
  EXPECT_EQ(head.data(), front);
  EXPECT_EQ(head, std::string_view("head"));
  EXPECT_EQ(buf.data(), front + 4);
  EXPECT_EQ(buf.size(), 4u);
  EXPECT_TRUE(buf.split_to(0).empty());
  EXPECT_EQ(buf.size(), 4u);
}

TEST(BytesMut, SplitPastTheEndIsAnInternalFailure) {
  BytesMut buf;
  buf.append("abc", 3);
  EXPECT_THROW((void)buf.split_to(4), InternalFailure);
  EXPECT_EQ(buf.size(), 3u);
}

// Views handed out earlier must survive any amount of later growth unchanged: a reallocation
// may move only the bytes that are still buffered.
TEST(BytesMut, GrowthKeepsEarlierViewsValidAndUnchanged) {
  BytesMut buf(4);
  std::string stream;  // everything appended, to know what each view must still show
  std::size_t consumed = 0;
  std::vector<std::pair<Bytes, std::size_t>> views;  // view and its offset in the stream
  for (int round = 0; round < 14; ++round) {
    const std::string chunk(std::size_t{1} << round, static_cast<char>('a' + round));
    buf.append(chunk.data(), chunk.size());
    stream += chunk;
    // Keep one byte buffered so every reallocation has live bytes to move.
    const std::size_t n = buf.size() - 1;
    views.emplace_back(buf.split_to(n), consumed);
    consumed += n;
  }
  for (const auto& [view, offset] : views)
    EXPECT_EQ(view.as_string_view(), std::string_view(stream).substr(offset, view.size())) << "offset " << offset;
  EXPECT_EQ(buf.size(), 1u);
  EXPECT_EQ(buf.data()[0], 'n');
}

TEST(BytesMut, PrepareAndCommitAppendInPlace) {
  BytesMut buf;
  buf.append("ab", 2);
  const Bytes kept = buf.split_to(1);
  std::uint8_t* tail = buf.prepare(3);
  tail[0] = 'c';
  tail[1] = 'd';
  tail[2] = 'e';
  buf.commit(3);
  EXPECT_EQ(buf.split_to(buf.size()), std::string_view("bcde"));
  EXPECT_EQ(kept, std::string_view("a"));
}

}  // namespace
}  // namespace velmora
