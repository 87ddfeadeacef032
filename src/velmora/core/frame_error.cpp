#include "velmora/core/frame_error.hpp"

#include "velmora/core/overloaded.hpp"

namespace velmora {
namespace {

std::string byte_list(const std::array<std::uint8_t, 4>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}


}  // namespace

bool FrameError::is_size_limit() const {
  return !is<BadMagic>() && !is<Poisoned>();
}

std::string FrameError::to_string() const {
  return std::visit(
      Overloaded{
          [](const BadMagic& e) { return "bad magic: expected " + byte_list(e.expected) + ", found " + byte_list(e.found); },
          [](const HeaderTooLarge& e) {
            return "header too large: " + std::to_string(e.len) + " bytes exceeds limit of " + std::to_string(e.max);
          },
          [](const TooManyFrames& e) {
            return "too many frames: " + std::to_string(e.n) + " exceeds limit of " + std::to_string(e.max);
          },
          [](const FrameTooLarge& e) {
            return "frame " + std::to_string(e.index) + " too large: " + std::to_string(e.len) + " bytes exceeds limit of " +
                   std::to_string(e.max);
          },
          [](const MessageTooLarge& e) {
            return "message too large: " + std::to_string(e.len) + " bytes exceeds limit of " + std::to_string(e.max);
          },
          [](const Poisoned&) { return std::string("decoder is poisoned by a previous fatal error"); },
      },
      kind);
}

std::string FrameError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const BadMagic& e) {
            return "BadMagic { expected: " + byte_list(e.expected) + ", found: " + byte_list(e.found) + " }";
          },
          [](const HeaderTooLarge& e) {
            return "HeaderTooLarge { len: " + std::to_string(e.len) + ", max: " + std::to_string(e.max) + " }";
          },
          [](const TooManyFrames& e) {
            return "TooManyFrames { n: " + std::to_string(e.n) + ", max: " + std::to_string(e.max) + " }";
          },
          [](const FrameTooLarge& e) {
            return "FrameTooLarge { index: " + std::to_string(e.index) + ", len: " + std::to_string(e.len) +
                   ", max: " + std::to_string(e.max) + " }";
          },
          [](const MessageTooLarge& e) {
            return "MessageTooLarge { len: " + std::to_string(e.len) + ", max: " + std::to_string(e.max) + " }";
          },
          [](const Poisoned&) { return std::string("Poisoned"); },
      },
      kind);
}

}  // namespace velmora
