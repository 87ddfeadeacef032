#pragma once
// Building MessagePack test input piece by piece, and sample envelopes.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <msgpack.hpp>

#include "velmora/core/proto.hpp"

namespace velmora::test {

// Writes MessagePack values in order: MsgPack().map(1).str("Call").map(6)...
class MsgPack {
 public:
  MsgPack& map(std::uint32_t n) { return put([&](auto& p) { p.pack_map(n); }); }
  MsgPack& array(std::uint32_t n) { return put([&](auto& p) { p.pack_array(n); }); }
  MsgPack& str(std::string_view s) {
    return put([&](auto& p) { p.pack_str(static_cast<std::uint32_t>(s.size())).pack_str_body(s.data(), s.size()); });
  }
  MsgPack& bin(std::string_view s) {
    return put([&](auto& p) { p.pack_bin(static_cast<std::uint32_t>(s.size())).pack_bin_body(s.data(), s.size()); });
  }
  MsgPack& uint(std::uint64_t n) { return put([&](auto& p) { p.pack_uint64(n); }); }
  MsgPack& sint(std::int64_t n) { return put([&](auto& p) { p.pack_int64(n); }); }
  MsgPack& boolean(bool b) { return put([&](auto& p) { b ? p.pack_true() : p.pack_false(); }); }
  MsgPack& nil() { return put([&](auto& p) { p.pack_nil(); }); }
  // Always the 9-byte float form: the library's packer writes integral values as integers.
  MsgPack& f64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    out_ += '\xCB';
    for (int shift = 56; shift >= 0; shift -= 8) out_ += static_cast<char>(bits >> shift);
    return *this;
  }
  MsgPack& raw(std::string_view bytes) {
    out_ += bytes;
    return *this;
  }
  // An id in the encoder's own form.
  MsgPack& id(std::uint64_t hi, std::uint64_t lo) { return map(2).str("hi").uint(hi).str("lo").uint(lo); }
  MsgPack& field(std::string_view name) { return str(name); }

  const std::string& bytes() const { return out_; }
  std::span<const std::uint8_t> span() const {
    return {reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size()};
  }

 private:
  struct Sink {
    std::string* out;
    void write(const char* data, std::size_t n) { out->append(data, n); }
  };
  template <class F>
  MsgPack& put(F&& f) {
    Sink sink{&out_};
    msgpack::packer<Sink> packer(sink);
    f(packer);
    return *this;
  }
  std::string out_;
};

// A record's entries as key and value, to build complete inputs that differ in one place.
using Entries = std::vector<std::pair<MsgPack, MsgPack>>;

inline MsgPack key(std::string_view name) { return MsgPack().str(name); }

// {variant: {entries...}}
inline MsgPack envelope_map(std::string_view variant, const Entries& entries) {
  MsgPack out;
  out.map(1).str(variant).map(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [k, v] : entries) out.raw(k.bytes()).raw(v.bytes());
  return out;
}

// The entries with the value of `name` replaced.
inline Entries with(Entries entries, std::string_view name, MsgPack value) {
  for (auto& [k, v] : entries) {
    if (k.bytes() == key(name).bytes()) v = std::move(value);
  }
  return entries;
}

inline Entries without(Entries entries, std::string_view name) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first.bytes() == key(name).bytes(); });
  return entries;
}

inline Entries plus(Entries entries, MsgPack k, MsgPack v) {
  entries.emplace_back(std::move(k), std::move(v));
  return entries;
}

inline std::span<const std::uint8_t> as_span(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

inline constexpr Id kTask{4294967296ULL, 7};
inline constexpr Id kActor{0xA1, 0xA2};
inline constexpr Id kCaller{0xFFFFFFFFFFFFFFFFULL, 0};

// One of each variant, with values that exercise more than one integer and string width.
inline Envelope sample_call() {
  return {Call{TaskId{kTask}, ActorId{kActor}, CallerId{kCaller}, 65536, "compute_gradients", true}};
}
inline Envelope sample_call_ack() { return {CallAck{TaskId{kTask}, false}}; }
inline Envelope sample_fetch() { return {Fetch{TaskId{kTask}, 10000, true}}; }
inline Envelope sample_result() { return {ResultHeader{TaskId{kTask}}}; }
inline Envelope sample_error(std::optional<std::string> traceback) {
  return {RemoteError{TaskId{kTask}, ErrorKind::UserException, "boom: \"x\"", std::move(traceback)}};
}

}  // namespace velmora::test
