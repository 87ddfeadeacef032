#pragma once
// What both ends of a connection must agree on, stated once: the paths an actor host serves, the
// content type of an encoded message, and how much of a body is read in one go.
#include <cstddef>

namespace velmora::wire {

inline constexpr const char* kCallPath = "/actor/call";
inline constexpr const char* kFetchPath = "/task/fetch";
inline constexpr const char* kReleasePath = "/task/release";
inline constexpr const char* kShutdownPath = "/shutdown";
inline constexpr const char* kHealthPath = "/health";
inline constexpr const char* kIntrospectPath = "/introspect";

inline constexpr const char* kMessageContentType = "application/x-velmora";

// A large body is read straight into its buffer in pieces of this size: big enough that a read
// costs little per byte, small enough that one connection does not hold its worker for long.
inline constexpr std::size_t kBodyReadChunk = 4 << 20;

}  // namespace velmora::wire
