#pragma once
// Reference-counted byte views: copying, slicing and handing over never copy payload bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velmora {

// Frees a payload buffer the way it was obtained: large ones are mapped on their own (bytes.cpp).
struct BufferRelease {
  std::size_t mapped = 0;  // the length of a buffer mapped on its own; 0 for one from the heap
  void operator()(std::uint8_t* buffer) const noexcept;
};
using PayloadBuffer = std::unique_ptr<std::uint8_t[], BufferRelease>;

class Bytes {
 public:
  Bytes() = default;  // empty: allocates nothing
  // A view of `size` bytes at `data`, kept alive by `owner`.
  Bytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(size ? data : nullptr), size_(size) {}

  // The only constructor that copies: for input that is not already a view.
  static Bytes copy_from(const void* data, std::size_t size);
  static Bytes copy_from(std::string_view text) { return copy_from(text.data(), text.size()); }
  // Takes over a buffer without copying it.
  static Bytes from_vector(std::vector<std::uint8_t>&& buffer);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view as_string_view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

  // A sub-view sharing the same storage; the range is clamped to this view.
  Bytes slice(std::size_t offset, std::size_t length) const;

  // Contents equality, not identity.
  bool operator==(const Bytes& other) const;
  bool operator==(std::string_view text) const { return as_string_view() == text; }

  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// A growable input buffer whose front is split off as `Bytes` that share its storage.
// Split-off views are immutable: appends only ever write past every view handed out, and a
// reallocation moves just the bytes not yet split off. A large buffer with no view out grows by
// remapping its pages, without copying a byte.
class BytesMut {
 public:
  BytesMut() = default;
  explicit BytesMut(std::size_t capacity);

  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* data() const { return storage_ ? storage_->bytes.get() + begin_ : nullptr; }

  void append(const void* data, std::size_t size);
  void append(std::span<const std::uint8_t> bytes) { append(bytes.data(), bytes.size()); }
  // Writable space for exactly `size` more bytes at the end; call commit() once filled.
  std::uint8_t* prepare(std::size_t size);
  void commit(std::size_t size) { end_ += size; }
  // How many bytes fit past the end without moving the storage.
  std::size_t spare_capacity() const { return storage_ ? storage_->capacity - end_ : 0; }

  // Removes the first `n` bytes (n <= size()) and returns them as a shared view.
  Bytes split_to(std::size_t n);
  // Drops the first `n` bytes without producing a view.
  void advance(std::size_t n) { begin_ += n; }

 private:
  void reserve_tail(std::size_t extra);
  bool grow_unviewed(std::size_t extra);

  struct Storage {
    PayloadBuffer bytes;  // left uninitialised: every byte is written before use
    std::size_t capacity = 0;
  };
  static std::shared_ptr<Storage> allocate(std::size_t capacity);

  std::shared_ptr<Storage> storage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velmora
