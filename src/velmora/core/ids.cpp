#include "velmora/core/ids.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "velmora/core/process.hpp"

namespace velmora {
namespace {

std::atomic<std::uint64_t> g_counter{1};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void write_hex16(std::uint64_t v, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i) {
    out[i] = kDigits[v & 0xF];
    v >>= 4;
  }
}

std::uint64_t compute_seed() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  std::uint64_t t = 0;
  if (since_epoch.count() > 0) {
    const auto secs = duration_cast<seconds>(since_epoch);
    const auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
    t = static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(nanos.count());
  }
  const auto p = static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid()));
  const std::uint64_t x = t + p * 0x9E3779B97F4A7C15ULL;
  if (x == 0) return 0x5445535453454544ULL;
  std::uint64_t z = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

Result<Id, std::string> Id::from_str(std::string_view text) {
  if (text.size() != 32) return Err{std::string(kParseError)};
  std::uint64_t halves[2] = {0, 0};
  for (std::size_t i = 0; i < 32; ++i) {
    const int v = hex_value(text[i]);
    if (v < 0) return Err{std::string(kParseError)};
    halves[i / 16] = (halves[i / 16] << 4) | static_cast<std::uint64_t>(v);
  }
  return Id{halves[0], halves[1]};
}

std::string Id::to_string() const {
  std::string out(32, '0');
  write_hex16(hi, out.data());
  write_hex16(lo, out.data() + 16);
  return out;
}

std::uint64_t process_seed() {
  // Late arrivals wait for the first computation. A forked child computes its own, from its own
  // process id: sharing its parent's seed and counter, the two would hand out the same ids.
  static constinit PerProcess<std::uint64_t> seed(compute_seed);
  return seed.get();
}

Id Id::generate() {
  const std::uint64_t hi = process_seed();
  const std::uint64_t lo = g_counter.fetch_add(1, std::memory_order_seq_cst);
  return Id{hi, lo};
}

std::size_t hash_id(const Id& id) {
  // Mix both halves so ids sharing a seed (every generated id) still spread well.
  std::uint64_t h = id.hi * 0x9E3779B97F4A7C15ULL ^ (id.lo + 0x632BE59BD9B4E019ULL + (id.hi << 6) + (id.hi >> 2));
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

}  // namespace velmora
