#include "velmora/core/bytes.hpp"

#include <algorithm>
#include <cstring>

#include "velmora/core/result.hpp"

namespace velmora {

Bytes Bytes::copy_from(const void* data, std::size_t size) {
  if (size == 0) return {};
  auto owner = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[size]);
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
  storage->bytes.reset(new std::uint8_t[capacity]);
  storage->capacity = capacity;
  return storage;
}

BytesMut::BytesMut(std::size_t capacity) {
  if (capacity > 0) storage_ = allocate(capacity);
}

void BytesMut::reserve_tail(std::size_t extra) {
  if (storage_ && storage_->capacity - end_ >= extra) return;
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
