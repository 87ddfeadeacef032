#include "velmora/core/bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "velmora/core/result.hpp"

namespace velmora {
namespace {

// Buffers this large are mapped on their own and unmapped as soon as their last view goes. Left to
// the allocator, once it has freed one such block it carves later ones out of its per-thread
// arenas, which keep the pages of freed blocks that smaller live ones pin: a burst of large
// requests, or of peers that send much of a large body and vanish, would leave the process that
// much larger for good. Mapped on its own, a buffer can also grow without being copied. The
// allocator's own starting threshold.
constexpr std::size_t kMappedBufferMin = 128 * 1024;

// `size` bytes, left uninitialised; std::bad_alloc when there is no memory for them.
PayloadBuffer allocate_buffer(std::size_t size) {
  if (size >= kMappedBufferMin) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Out of mappings the heap still serves, as the allocator itself would do.
    if (mapped != MAP_FAILED) return PayloadBuffer(static_cast<std::uint8_t*>(mapped), BufferRelease{size});
  }
  return PayloadBuffer(new std::uint8_t[size]);
}

// Grows a buffer mapped on its own to `size` bytes, keeping its contents: the kernel moves its pages
// to the larger mapping, copying none. False for a buffer from the heap, or when there is no room.
bool grow_mapping(PayloadBuffer& buffer, std::size_t size) {
  const std::size_t mapped = buffer.get_deleter().mapped;
  if (mapped == 0) return false;
  void* grown = ::mremap(buffer.get(), mapped, size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  (void)buffer.release();
  buffer = PayloadBuffer(static_cast<std::uint8_t*>(grown), BufferRelease{size});
  return true;
}

}  // namespace

void BufferRelease::operator()(std::uint8_t* buffer) const noexcept {
  if (mapped != 0) {
    ::munmap(buffer, mapped);
  } else {
    delete[] buffer;
  }
}

Bytes Bytes::copy_from(const void* data, std::size_t size) {
  if (size == 0) return {};
  auto owner = std::shared_ptr<std::uint8_t[]>(allocate_buffer(size));
  std::memcpy(owner.get(), data, size);
  const std::uint8_t* start = owner.get();
  return Bytes(std::shared_ptr<const void>(owner, start), start, size);
}

Bytes Bytes::from_vector(std::vector<std::uint8_t>&& buffer) {
  if (buffer.empty()) return {};
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(buffer));
  const std::uint8_t* data = owner->data();
  const std::size_t size = owner->size();
  return Bytes(std::move(owner), data, size);
}

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  offset = std::min(offset, size_);
  length = std::min(length, size_ - offset);
  if (length == 0) return {};
  return Bytes(owner_, data_ + offset, length);
}

bool Bytes::operator==(const Bytes& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

std::shared_ptr<BytesMut::Storage> BytesMut::allocate(std::size_t capacity) {
  auto storage = std::make_shared<Storage>();
  storage->bytes = allocate_buffer(capacity);
  storage->capacity = capacity;
  return storage;
}

BytesMut::BytesMut(std::size_t capacity) {
  if (capacity > 0) storage_ = allocate(capacity);
}

void BytesMut::reserve_tail(std::size_t extra) {
  if (storage_ && storage_->capacity - end_ >= extra) return;
  if (grow_unviewed(extra)) return;
  // Bytes already split off may still be viewed, so the old storage is never written again:
  // the unconsumed bytes move to fresh storage that grows geometrically.
  const std::size_t live = size();
  // Twice what is needed now: amortised growth, yet bounded by what is really buffered.
  const std::size_t wanted = std::max((live + extra) * 2, std::size_t{64});
  auto fresh = allocate(wanted);
  if (live > 0) std::memcpy(fresh->bytes.get(), storage_->bytes.get() + begin_, live);
  storage_ = std::move(fresh);
  begin_ = 0;
  end_ = live;
}

// While no view of the storage is out, its pages may move: the buffer then grows where it is, so
// bytes arriving in pieces are never copied to make room. Only while the bytes consumed from the
// front are fewer than those still held, or a long-lived buffer would carry them along for ever.
bool BytesMut::grow_unviewed(std::size_t extra) {
  if (!storage_ || storage_.use_count() != 1 || begin_ > size()) return false;
  // Whoever held the last view let go of it before the count dropped; its reads come before ours.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::size_t wanted = (end_ + extra) * 2;
  if (!grow_mapping(storage_->bytes, wanted)) return false;
  storage_->capacity = wanted;
  return true;
}

std::uint8_t* BytesMut::prepare(std::size_t size) {
  reserve_tail(size);
  return storage_->bytes.get() + end_;
}

void BytesMut::append(const void* data, std::size_t size) {
  if (size == 0) return;
  std::memcpy(prepare(size), data, size);
  commit(size);
}

Bytes BytesMut::split_to(std::size_t n) {
  if (n > size()) throw InternalFailure("split_to past the end of the buffer");
  if (n == 0) return {};
  const std::uint8_t* start = storage_->bytes.get() + begin_;
  begin_ += n;
  return Bytes(storage_, start, n);
}

}  // namespace velmora
