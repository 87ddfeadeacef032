#include "velmora/collective/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// The reference vectors of SipHash-2-4: key 00..0f, message 00..(n-1).
TEST(SipHash24, MatchesReferenceVectors) {
  const SipKey key{0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL};
  std::string message;
  for (int i = 0; i < 16; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash24(key, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(key, message.substr(0, 7)), 0xab0200f58b01d137ULL);
  EXPECT_EQ(siphash24(key, message.substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(siphash24(key, message.substr(0, 15)), 0xa129ca6149be45e5ULL);
}

TEST(KeyedTextHash, KeysDifferPerInstance) {
  EXPECT_NE(KeyedTextHash{}("group"), KeyedTextHash{}("group"));
  const KeyedTextHash one;
  EXPECT_EQ(one("group"), one(std::string("group")));
}

}  // namespace
}  // namespace velmora
