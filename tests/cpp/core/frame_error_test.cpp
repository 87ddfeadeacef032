#include "velmora/core/frame_error.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velmora {
namespace {

struct TextCase {
  FrameError error;
  const char* display;
  const char* debug;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.debug; }
};

class FrameErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(FrameErrorText, DisplayAndDebugForms) {
  EXPECT_EQ(GetParam().error.to_string(), GetParam().display);
  EXPECT_EQ(GetParam().error.debug_string(), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, FrameErrorText,
    testing::Values(
        TextCase{{FrameError::BadMagic{{86, 76, 77, 49}, {0, 255, 10, 7}}},
                 "bad magic: expected [86, 76, 77, 49], found [0, 255, 10, 7]",
                 "BadMagic { expected: [86, 76, 77, 49], found: [0, 255, 10, 7] }"},
        TextCase{{FrameError::HeaderTooLarge{2000000, 1048576}},
                 "header too large: 2000000 bytes exceeds limit of 1048576",
                 "HeaderTooLarge { len: 2000000, max: 1048576 }"},
        TextCase{{FrameError::TooManyFrames{4097, 4096}},
                 "too many frames: 4097 exceeds limit of 4096",
                 "TooManyFrames { n: 4097, max: 4096 }"},
        TextCase{{FrameError::FrameTooLarge{3, 18446744073709551615ULL, 4294967295}},
                 "frame 3 too large: 18446744073709551615 bytes exceeds limit of 4294967295",
                 "FrameTooLarge { index: 3, len: 18446744073709551615, max: 4294967295 }"},
        TextCase{{FrameError::MessageTooLarge{8589934593ULL, 0}},
                 "message too large: 8589934593 bytes exceeds limit of 0",
                 "MessageTooLarge { len: 8589934593, max: 0 }"},
        TextCase{{FrameError::Poisoned{}}, "decoder is poisoned by a previous fatal error", "Poisoned"}),
    [](const auto& info) {
      const std::string debug = info.param.debug;
      return debug.substr(0, debug.find(' '));
    });

TEST(FrameError, OnlyTheFourBoundsAreSizeLimits) {
  EXPECT_FALSE(FrameError{FrameError::BadMagic{}}.is_size_limit());
  EXPECT_FALSE(FrameError{FrameError::Poisoned{}}.is_size_limit());
  EXPECT_TRUE(FrameError{FrameError::HeaderTooLarge{}}.is_size_limit());
  EXPECT_TRUE(FrameError{FrameError::TooManyFrames{}}.is_size_limit());
  EXPECT_TRUE(FrameError{FrameError::FrameTooLarge{}}.is_size_limit());
  EXPECT_TRUE(FrameError{FrameError::MessageTooLarge{}}.is_size_limit());
}

}  // namespace
}  // namespace velmora
