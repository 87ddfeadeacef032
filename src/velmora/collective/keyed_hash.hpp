#pragma once
// Group ids come from callers, so the registry's map must not let anyone choose ids that all land
// in one bucket: its hash is SipHash-2-4 under a key drawn at random for each map.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora {

using SipKey = std::array<std::uint64_t, 2>;

std::uint64_t siphash24(const SipKey& key, std::string_view bytes);

// A key from the kernel's random source; when that cannot be read, one derived from the clock and
// a process-wide counter, which still differs between maps and runs.
SipKey random_sip_key();

// Text hash for unordered containers, keyed per instance; accepts std::string_view lookups.
class KeyedTextHash {
 public:
  using is_transparent = void;

  KeyedTextHash() : key_(random_sip_key()) {}
  explicit KeyedTextHash(const SipKey& key) : key_(key) {}

  std::size_t operator()(std::string_view text) const { return siphash24(key_, text); }

 private:
  SipKey key_;
};

}  // namespace velmora
