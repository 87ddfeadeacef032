#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace velmora {

struct FrameError {
  struct BadMagic {
    std::array<std::uint8_t, 4> expected;
    std::array<std::uint8_t, 4> found;
  };
  struct HeaderTooLarge {
    std::uint64_t len, max;
  };
  struct TooManyFrames {
    std::uint64_t n, max;
  };
  struct FrameTooLarge {
    std::uint64_t index, len, max;
  };
  struct MessageTooLarge {
    std::uint64_t len, max;
  };
  struct Poisoned {};

  std::variant<BadMagic, HeaderTooLarge, TooManyFrames, FrameTooLarge, MessageTooLarge, Poisoned> kind;

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  // The four size bounds, as opposed to a bad magic or a poisoned decoder.
  bool is_size_limit() const;
  std::string to_string() const;     // display text
  std::string debug_string() const;  // e.g. HeaderTooLarge { len: 2000000, max: 1048576 }
};

}  // namespace velmora
