// Decoding an envelope: msgpack-cxx reads the bytes into a tree of msgpack::object, then a walk
// over that tree checks every shape and fills the records. The descriptions of shape problems
// reach peers verbatim (HTTP 400 bodies, exception texts), so their wording is fixed.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include <msgpack.hpp>

#include "velmora/core/float_format.hpp"
#include "velmora/core/proto.hpp"
#include "velmora/core/proto_fields.hpp"
#include "velmora/core/text.hpp"

namespace velmora {
namespace {

using msgpack::object;
namespace mtype = msgpack::type;

// Nesting of maps and arrays, skipped values included.
constexpr std::size_t kMaxDepth = 1024;

// The first problem met; empty while all is well.
using Problem = std::optional<std::string>;

// ---- naming what was found

// A finite value always shows a point, so that 2.0 reads as a float.
std::string float_text(double v) {
  std::string text = format_shortest(v);
  if (std::isfinite(v) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string_view bytes_of_str(const object& o) { return {o.via.str.ptr, o.via.str.size}; }

std::string unexpected(const object& o) {
  switch (o.type) {
    case mtype::NIL: return "unit value";
    case mtype::BOOLEAN: return o.via.boolean ? "boolean `true`" : "boolean `false`";
    case mtype::POSITIVE_INTEGER: return "integer `" + std::to_string(o.via.u64) + "`";
    case mtype::NEGATIVE_INTEGER: return "integer `" + std::to_string(o.via.i64) + "`";
    case mtype::FLOAT32:
    case mtype::FLOAT64: return "floating point `" + float_text(o.via.f64) + "`";
    case mtype::STR: return is_utf8(bytes_of_str(o)) ? "string " + quoted(bytes_of_str(o)) : "byte array";
    case mtype::BIN: return "byte array";
    case mtype::ARRAY: return "sequence";
    case mtype::MAP: return "map";
    case mtype::EXT: return "extension value";
  }
  return "unknown value";
}

std::string invalid_type(const object& o, std::string_view expected) {
  return "invalid type: " + unexpected(o) + ", expected " + std::string(expected);
}

// ---- identifiers: names (string or binary, exact bytes) or indices

std::optional<std::string_view> name_of(const object& o) {
  if (o.type == mtype::STR) return bytes_of_str(o);
  if (o.type == mtype::BIN) return std::string_view(o.via.bin.ptr, o.via.bin.size);
  return std::nullopt;
}

bool is_identifier(const object& o) { return name_of(o) || o.type == mtype::POSITIVE_INTEGER; }

std::optional<std::size_t> position(std::string_view name, std::span<const std::string_view> names) {
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - names.begin());
}

std::string one_of(std::span<const std::string_view> names) {
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i ? ", `" : "`") + std::string(names[i]) + "`";
  }
  return text;
}

Result<std::size_t, std::string> variant_index(const object& key, std::span<const std::string_view> names) {
  if (const auto name = name_of(key)) {
    if (const auto index = position(*name, names)) return *index;
    return Err{"unknown variant `" + lossy_utf8(*name) + "`, expected " + one_of(names)};
  }
  if (key.type == mtype::POSITIVE_INTEGER) {
    if (key.via.u64 < names.size()) return static_cast<std::size_t>(key.via.u64);
    return Err{"invalid value: integer `" + std::to_string(key.via.u64) + "`, expected variant index 0 <= i < " +
               std::to_string(names.size())};
  }
  return Err{invalid_type(key, "variant identifier")};
}

// A field key: its index, or std::nullopt for a key that names no field (skipped with its value).
Result<std::optional<std::size_t>, std::string> field_index(const object& key,
                                                            std::span<const std::string_view> names) {
  if (const auto name = name_of(key)) return position(*name, names);
  if (key.type == mtype::POSITIVE_INTEGER) {
    if (key.via.u64 < names.size()) return std::optional<std::size_t>(key.via.u64);
    return std::optional<std::size_t>();
  }
  return Err{invalid_type(key, "field identifier")};
}

// An enum value: the one-entry map {identifier: content}, or a bare identifier (no content).
struct EnumValue {
  std::size_t index;
  const object* content;
};

Result<EnumValue, std::string> read_enum(const object& o, std::span<const std::string_view> names,
                                         std::string_view expected) {
  if (o.type == mtype::MAP) {
    if (o.via.map.size != 1) {
      return Err{"expected a map with exactly one entry, found " + std::to_string(o.via.map.size) + " entries"};
    }
    auto index = variant_index(o.via.map.ptr[0].key, names);
    if (!index) return Err{std::move(index).error()};
    return EnumValue{*index, &o.via.map.ptr[0].val};
  }
  if (!is_identifier(o)) return Err{invalid_type(o, expected)};
  auto index = variant_index(o, names);
  if (!index) return Err{std::move(index).error()};
  return EnumValue{*index, nullptr};
}

// ---- field values

template <class R>
Problem read_record(const object& o, R& out);

template <class Kind>
  requires std::same_as<decltype(Kind::id), Id>
Problem read_value(const object& o, Kind& id) {
  return read_record(o, id.id);
}

Problem read_value(const object& o, std::uint64_t& n) {
  if (o.type == mtype::POSITIVE_INTEGER) {
    n = o.via.u64;
    return std::nullopt;
  }
  if (o.type == mtype::NEGATIVE_INTEGER) return "invalid value: " + unexpected(o) + ", expected u64";
  return invalid_type(o, "u64");
}

Problem read_value(const object& o, bool& b) {
  if (o.type != mtype::BOOLEAN) return invalid_type(o, "a boolean");
  b = o.via.boolean;
  return std::nullopt;
}

Problem read_value(const object& o, std::string& s) {
  const auto bytes = name_of(o);
  if (!bytes) return invalid_type(o, "a string");
  if (!is_utf8(*bytes)) return "invalid value: byte array, expected a string";
  s.assign(*bytes);
  return std::nullopt;
}

Problem read_value(const object& o, std::optional<std::string>& s) {
  if (o.type == mtype::NIL) {
    s.reset();
    return std::nullopt;
  }
  return read_value(o, s.emplace());
}

Problem read_value(const object& o, ErrorKind& kind) {
  auto value = read_enum(o, kErrorKindNames, "enum ErrorKind");
  if (!value) return std::move(value).error();
  if (value->content && value->content->type != mtype::NIL) return invalid_type(*value->content, "unit value");
  kind = static_cast<ErrorKind>(value->index);
  return std::nullopt;
}

// ---- records, as maps or as arrays

template <class T>
constexpr bool kMayBeAbsent = false;
template <class T>
constexpr bool kMayBeAbsent<std::optional<T>> = true;

template <class R>
Problem read_field(R& out, std::size_t index, const object& value) {
  Problem problem;
  std::size_t i = 0;
  proto::for_each_field(out, [&](std::string_view, auto& field) {
    if (i++ == index) problem = read_value(value, field);
  });
  return problem;
}

template <class R>
Problem read_record_map(const msgpack::object_map& map, R& out) {
  static constexpr auto kNames = proto::field_names<R>();
  std::array<bool, kNames.size()> seen{};
  for (const auto& entry : std::span(map.ptr, map.size)) {
    auto index = field_index(entry.key, kNames);
    if (!index) return std::move(index).error();
    if (!*index) continue;
    const std::size_t i = **index;
    if (seen[i]) return "duplicate field `" + std::string(kNames[i]) + "`";
    seen[i] = true;
    if (auto problem = read_field(out, i, entry.val)) return problem;
  }
  Problem missing;
  std::size_t i = 0;
  proto::for_each_field(out, [&](std::string_view name, auto& field) {
    if (!missing && !seen[i] && !kMayBeAbsent<std::remove_reference_t<decltype(field)>>) {
      missing = "missing field `" + std::string(name) + "`";
    }
    ++i;
  });
  return missing;
}

template <class R>
std::string record_expectation() {
  return "struct " + std::string(proto::Fields<R>::kName);
}

// Positional form: exactly the fields, in declaration order, optional ones included.
template <class R>
Problem read_record_array(const msgpack::object_array& array, R& out) {
  constexpr std::size_t kFields = proto::field_count<R>();
  for (std::size_t i = 0; i < std::min<std::size_t>(array.size, kFields); ++i) {
    if (auto problem = read_field(out, i, array.ptr[i])) return problem;
  }
  if (array.size == kFields) return std::nullopt;
  return "invalid length " + std::to_string(array.size) + ", expected " + record_expectation<R>() + " with " +
         std::to_string(kFields) + (kFields == 1 ? " element" : " elements");
}

template <class R>
Problem read_record(const object& o, R& out) {
  if (o.type == mtype::MAP) return read_record_map(o.via.map, out);
  if (o.type == mtype::ARRAY) return read_record_array(o.via.array, out);
  return invalid_type(o, record_expectation<R>());
}

template <std::size_t... I>
Envelope::Payload blank_payload(std::size_t index, std::index_sequence<I...>) {
  Envelope::Payload payload;
  ((index == I ? (void)payload.emplace<I>() : void()), ...);
  return payload;
}

Result<Envelope, std::string> read_envelope(const object& root) {
  auto variant = read_enum(root, kEnvelopeVariantNames, "variant identifier");
  if (!variant) return Err{std::move(variant).error()};
  // Every variant carries a record, so a bare name cannot be an envelope.
  if (!variant->content) return Err{std::string("invalid type: unit variant, expected newtype variant")};
  Envelope env{blank_payload(variant->index, std::make_index_sequence<std::variant_size_v<Envelope::Payload>>())};
  Problem problem = std::visit([&](auto& record) { return read_record(*variant->content, record); }, env.payload);
  if (problem) return Err{std::move(*problem)};
  return env;
}

// ---- reading the bytes

constexpr const char* kEndOfInput = "unexpected end of input";
constexpr const char* kBadMarker = "invalid marker byte";
constexpr const char* kTooDeep = "nesting deeper than 1024 levels";

// msgpack-cxx allocates room for a container's elements as soon as it reads the declared count,
// before it knows whether the input holds them: five bytes declaring 2^32 elements would ask for
// ~100 GiB, at every level of nesting. A first, allocation-free pass over the same parser makes
// sure the value is complete and not nested too deeply; a complete value holds every element it
// declares, so the real unpack then allocates only in proportion to the input.
class ReaderCheck : public msgpack::null_visitor {
 public:
  bool start_array(std::uint32_t) { return open(); }
  bool start_map(std::uint32_t) { return open(); }
  bool end_array() { return close(); }
  bool end_map() { return close(); }
  void parse_error(std::size_t, std::size_t) { problem_ = kBadMarker; }
  void insufficient_bytes(std::size_t, std::size_t) { problem_ = kEndOfInput; }

  const char* problem() const { return problem_; }

 private:
  bool open() {
    if (++depth_ <= kMaxDepth) return true;
    problem_ = kTooDeep;
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  const char* problem_ = nullptr;
};

// Strings and binaries stay views of the input: the tree never outlives the decode.
bool keep_in_place(mtype::object_type, std::size_t, void*) { return true; }

Result<object, std::string> read_tree(std::span<const std::uint8_t> bytes, msgpack::zone& zone) {
  const char* data = reinterpret_cast<const char*>(bytes.data());
  ReaderCheck check;
  if (!msgpack::parse(data, bytes.size(), check)) {
    return Err{std::string(check.problem() ? check.problem() : kEndOfInput)};
  }
  const msgpack::unpack_limit limit(0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, kMaxDepth);
  try {
    std::size_t offset = 0;
    bool referenced = false;
    return msgpack::unpack(zone, data, bytes.size(), offset, referenced, keep_in_place, nullptr, limit);
  } catch (const std::exception& e) {
    // What the reader refuses, the first pass has refused already; memory can still run out.
    return Err{std::string(e.what())};
  }
}

}  // namespace

Result<Envelope, ProtoError> Envelope::decode(std::span<const std::uint8_t> header) {
  msgpack::zone zone;
  auto tree = read_tree(header, zone);
  if (!tree) return Err{ProtoError::decode(std::move(tree).error())};
  auto env = read_envelope(*tree);
  if (!env) return Err{ProtoError::decode(std::move(env).error())};
  return std::move(env).value();
}

}  // namespace velmora
