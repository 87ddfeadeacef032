// A second reader, written from the wire description alone, checks what the encoder writes.
// It accepts only the canonical forms (fixmaps with string keys, shortest strings and unsigned
// integers, booleans, nil) and must consume the encoding exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/proto.hpp"

namespace velmora {
namespace {

struct Value {
  enum class Kind { Nil, Bool, Uint, Str, Map } kind = Kind::Nil;
  std::uint64_t number = 0;  // Bool and Uint
  std::string text;
  std::vector<std::pair<std::string, Value>> entries;

  bool operator==(const Value&) const = default;
};

Value nil() { return {}; }
Value boolean(bool b) { return {Value::Kind::Bool, b, {}, {}}; }
Value uint(std::uint64_t n) { return {Value::Kind::Uint, n, {}, {}}; }
Value str(std::string s) { return {Value::Kind::Str, 0, std::move(s), {}}; }
Value map(std::vector<std::pair<std::string, Value>> entries) { return {Value::Kind::Map, 0, {}, std::move(entries)}; }
Value id(const Id& id) { return map({{"hi", uint(id.hi)}, {"lo", uint(id.lo)}}); }

class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view input) : in_(input) {}

  std::optional<Value> read_all() {
    auto value = read();
    if (!value || pos_ != in_.size()) return std::nullopt;
    return value;
  }

 private:
  std::optional<Value> read() {
    const auto marker = byte();
    if (!marker) return std::nullopt;
    if (*marker <= 0x7F) return uint(*marker);
    if (*marker >= 0x80 && *marker <= 0x8F) return read_map(*marker & 0x0F);
    if (*marker >= 0xA0 && *marker <= 0xBF) return read_str(*marker & 0x1F);
    switch (*marker) {
      case 0xC0: return nil();
      case 0xC2: return boolean(false);
      case 0xC3: return boolean(true);
      case 0xCC: return read_uint(1, 128);
      case 0xCD: return read_uint(2, 256);
      case 0xCE: return read_uint(4, 65536);
      case 0xCF: return read_uint(8, 4294967296ULL);
      case 0xD9: return read_sized_str(1, 32);
      case 0xDA: return read_sized_str(2, 256);
      case 0xDB: return read_sized_str(4, 65536);
      default: return std::nullopt;
    }
  }

  std::optional<std::uint8_t> byte() {
    if (pos_ >= in_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(in_[pos_++]);
  }
  std::optional<std::uint64_t> big_endian(int width) {
    std::uint64_t n = 0;
    for (int i = 0; i < width; ++i) {
      const auto b = byte();
      if (!b) return std::nullopt;
      n = n << 8 | *b;
    }
    return n;
  }
  // A wider form than needed is not canonical.
  std::optional<Value> read_uint(int width, std::uint64_t min) {
    const auto n = big_endian(width);
    if (!n || *n < min) return std::nullopt;
    return uint(*n);
  }
  std::optional<Value> read_sized_str(int width, std::uint64_t min) {
    const auto length = big_endian(width);
    if (!length || *length < min) return std::nullopt;
    return read_str(*length);
  }
  std::optional<Value> read_str(std::uint64_t length) {
    if (in_.size() - pos_ < length) return std::nullopt;
    auto value = str(std::string(in_.substr(pos_, length)));
    pos_ += length;
    return value;
  }
  std::optional<Value> read_map(std::size_t entries) {
    Value out = map({});
    for (std::size_t i = 0; i < entries; ++i) {
      auto k = read();
      if (!k || k->kind != Value::Kind::Str) return std::nullopt;
      auto v = read();
      if (!v) return std::nullopt;
      out.entries.emplace_back(std::move(k->text), std::move(*v));
    }
    return out;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

TEST(EnvelopeCrossCheck, IndependentReaderSeesEveryFieldInOrder) {
  const TaskId task{{4294967296ULL, 7}};
  const ActorId actor{{0xFFFFFFFFFFFFFFFFULL, 255}};
  const CallerId caller{{65535, 65536}};
  const std::string method(40, 'm'), message(300, 'e'), traceback(70000, 't');
  const std::vector<std::pair<Envelope, Value>> cases = {
      {{Call{task, actor, caller, 4294967295ULL, method, true}},
       map({{"Call", map({{"task_id", id(task.id)},
                          {"actor_id", id(actor.id)},
                          {"caller_id", id(caller.id)},
                          {"seq", uint(4294967295ULL)},
                          {"method", str(method)},
                          {"want_inline", boolean(true)}})}})},
      {{CallAck{task, true}}, map({{"CallAck", map({{"task_id", id(task.id)}, {"inline", boolean(true)}})}})},
      {{Fetch{task, 255, false}},
       map({{"Fetch", map({{"task_id", id(task.id)}, {"timeout_ms", uint(255)}, {"status_only", boolean(false)}})}})},
      {{ResultHeader{task}}, map({{"Result", map({{"task_id", id(task.id)}})}})},
      {{RemoteError{task, ErrorKind::Backpressure, message, std::nullopt}},
       map({{"Error", map({{"task_id", id(task.id)},
                           {"kind", str("Backpressure")},
                           {"message", str(message)},
                           {"traceback", nil()}})}})},
      {{RemoteError{task, ErrorKind::ObjectLost, "", traceback}},
       map({{"Error", map({{"task_id", id(task.id)},
                           {"kind", str("ObjectLost")},
                           {"message", str("")},
                           {"traceback", str(traceback)}})}})},
  };
  for (const auto& [env, expected] : cases) {
    auto bytes = env.encode();
    ASSERT_TRUE(bytes.ok());
    const auto seen = CanonicalReader(bytes->as_string_view()).read_all();
    ASSERT_TRUE(seen.has_value()) << "not canonical: " << env.debug_string();
    EXPECT_EQ(*seen, expected) << env.debug_string();
  }
}

}  // namespace
}  // namespace velmora
