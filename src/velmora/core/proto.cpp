#include "velmora/core/proto.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include <msgpack.hpp>

#include "velmora/core/proto_fields.hpp"

namespace velmora {
namespace {

// Counts what would be written: lets the encoder size its one buffer exactly.
struct SizeSink {
  std::size_t size = 0;
  void write(const char*, std::size_t n) { size += n; }
};

struct BufferSink {
  std::uint8_t* cursor;
  void write(const char* data, std::size_t n) {
    std::memcpy(cursor, data, n);
    cursor += n;
  }
};

// Writes the canonical form; run once to measure and once to fill, so both passes agree.
template <class Sink>
class EnvelopeWriter {
 public:
  explicit EnvelopeWriter(Sink& sink) : packer_(sink) {}

  void envelope(const Envelope& env) {
    packer_.pack_map(1);
    text(env.variant_name());
    std::visit([&](const auto& record) { this->record(record); }, env.payload);
  }

  // The length of a string the 32-bit MessagePack header cannot hold, if one was met.
  std::optional<std::size_t> oversized() const { return oversized_; }

 private:
  template <class R>
  void record(const R& r) {
    packer_.pack_map(static_cast<std::uint32_t>(proto::field_count<R>()));
    proto::for_each_field(r, [&](std::string_view name, const auto& field) {
      text(name);
      value(field);
    });
  }

  void value(const TaskId& id) { record(id.id); }
  void value(const ActorId& id) { record(id.id); }
  void value(const CallerId& id) { record(id.id); }
  void value(std::uint64_t n) { packer_.pack_uint64(n); }
  void value(bool b) { b ? packer_.pack_true() : packer_.pack_false(); }
  void value(const std::string& s) { text(s); }
  void value(ErrorKind kind) { text(error_kind_name(kind)); }
  void value(const std::optional<std::string>& s) { s ? text(*s) : (void)packer_.pack_nil(); }

  void text(std::string_view s) {
    if (s.size() > std::numeric_limits<std::uint32_t>::max()) {
      // Truncating the length would corrupt the header; refuse the whole envelope instead.
      oversized_ = s.size();
      return;
    }
    packer_.pack_str(static_cast<std::uint32_t>(s.size()));
    packer_.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
  }

  msgpack::packer<Sink> packer_;
  std::optional<std::size_t> oversized_;
};

}  // namespace

Result<Bytes, ProtoError> Envelope::encode() const {
  SizeSink measure;
  EnvelopeWriter<SizeSink> sizer(measure);
  sizer.envelope(*this);
  if (const auto len = sizer.oversized()) {
    return Err{ProtoError::encode("string of " + std::to_string(*len) +
                                  " bytes exceeds the MessagePack limit of 4294967295 bytes")};
  }
  std::shared_ptr<std::uint8_t[]> storage;
  try {
    storage = std::make_shared_for_overwrite<std::uint8_t[]>(measure.size);
  } catch (const std::bad_alloc&) {
    return Err{ProtoError::encode("out of memory for " + std::to_string(measure.size) + " bytes")};
  }
  BufferSink fill{storage.get()};
  EnvelopeWriter<BufferSink> writer(fill);
  writer.envelope(*this);
  const std::uint8_t* data = storage.get();
  return Bytes(std::shared_ptr<const void>(std::move(storage), data), data, measure.size);
}

Result<Message, ProtoError> Envelope::into_message(std::vector<Bytes> frames) const {
  auto header = encode();
  if (!header) return Err{std::move(header).error()};
  return Message{std::move(header).value(), std::move(frames)};
}

}  // namespace velmora
