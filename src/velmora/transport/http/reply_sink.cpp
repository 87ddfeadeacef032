#include "velmora/transport/http/reply_sink.hpp"

#include <algorithm>
#include <string_view>

#include "velmora/core/text.hpp"

namespace velmora {

ReplySink::ReplySink(ReplySink&&) noexcept = default;
ReplySink& ReplySink::operator=(ReplySink&&) noexcept = default;
ReplySink::~ReplySink() = default;

ReplySink ReplySink::message(const Limits& limits, std::optional<std::uint64_t> declared_length) {
  ReplySink sink;
  sink.message_ = std::make_unique<IncomingMessage>(limits);
  if (declared_length) sink.message_->declare_length(*declared_length);
  return sink;
}

ReplySink ReplySink::text(std::size_t most) {
  ReplySink sink;
  sink.text_most_ = most;
  return sink;
}

void ReplySink::append(const void* data, std::size_t size) {
  received_ += size;
  if (message_) {
    message_->append(data, size);
  } else {
    text_.append(data, std::min(size, text_most_ - text_.size()));
  }
}

std::span<std::uint8_t> ReplySink::space(std::size_t most) {
  if (message_) return message_->space(most);
  const std::size_t room = std::min(most, text_most_ - text_.size());
  if (room == 0) return {};
  return {text_.prepare(room), room};
}

void ReplySink::commit(std::size_t size) {
  received_ += size;
  if (message_) {
    message_->commit(size);
  } else {
    text_.commit(size);
  }
}

std::span<std::uint8_t> ReplySink::reserve_rest(std::uint64_t most) {
  return message_ ? message_->reserve_rest(most) : std::span<std::uint8_t>();
}

bool ReplySink::over(bool more_to_come) const {
  if (message_ && message_->refused()) return true;
  const auto kept_end = end();
  return kept_end && (received_ > *kept_end || (more_to_come && received_ >= *kept_end));
}

std::optional<std::uint64_t> ReplySink::end() const {
  if (message_) return message_->length();
  return text_most_;
}

Result<std::optional<Message>, FrameError> ReplySink::finish_message() {
  if (!message_) return std::optional<Message>();
  return message_->finish();
}

std::string ReplySink::text() const {
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(text_.data()), text_.size()));
}

}  // namespace velmora
