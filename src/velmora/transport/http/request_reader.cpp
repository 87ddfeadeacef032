#include "velmora/transport/http/request_reader.hpp"

#include <algorithm>
#include <limits>

#include "velmora/core/u64_range.hpp"

namespace velmora {

std::uint64_t largest_framed_message(const Limits& limits) {
  return saturating_add(saturating_add(kPrefixLen, saturating_mul(4, limits.max_frames)), limits.max_message_len);
}

RequestReader::RequestReader(const Limits& limits) {
  parser_.header_limit(kMaxRequestHead);
  // Not boost::none: Beast 1.74 compares a Content-Length against an empty limit as exceeding it.
  parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_.get().body() = IncomingMessage(limits);
}

beast::error_code RequestReader::parse(beast::flat_buffer& buffer, Until until) {
  if (until == kWholeRequest && parser_.is_header_done() && !direct_left_ && has_declared_post_body()) {
    direct_left_ = *parser_.content_length();
  }
  return direct_left_ ? take_direct(buffer) : parse_head(buffer, until);
}

// With a declared length the parser has nothing left to judge in a body: its bytes are counted off
// instead, and the parser is never shown them.
bool RequestReader::has_declared_post_body() const {
  return parser_.get().method() == http::verb::post && parser_.content_length() && !parser_.is_done();
}

beast::error_code RequestReader::take_direct(beast::flat_buffer& buffer) {
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(*direct_left_, buffer.size()));
  parser_.get().body().append(buffer.data().data(), taken);
  buffer.consume(taken);
  *direct_left_ -= taken;
  return *direct_left_ == 0 ? beast::error_code{} : beast::error_code(http::error::need_more);
}

asio::mutable_buffer RequestReader::direct_space(std::size_t most) {
  if (!direct_left_ || *direct_left_ == 0) return {};
  const auto room = parser_.get().body().space(static_cast<std::size_t>(std::min<std::uint64_t>(*direct_left_, most)));
  return {room.data(), room.size()};
}

void RequestReader::commit_direct(std::size_t n) {
  parser_.get().body().commit(n);
  *direct_left_ -= n;
}

beast::error_code RequestReader::parse_head(beast::flat_buffer& buffer, Until until) {
  parser_.eager(until == kWholeRequest);
  while (!finished(until)) {
    if (buffer.size() == 0) return http::error::need_more;
    asio::const_buffer offered = buffer.data();
    const bool in_head = !parser_.is_header_done();
    // Beast applies its head limit only to what is left unparsed, so the whole head is bounded here
    // by never offering more than what remains of it.
    if (in_head) offered = asio::buffer(offered, static_cast<std::size_t>(kMaxRequestHead - head_bytes_));
    beast::error_code ec;
    const std::size_t used = parser_.put(offered, ec);
    buffer.consume(used);
    if (in_head && !parser_.is_header_done()) {
      head_bytes_ += used;
      if (ec == http::error::need_more && head_bytes_ + buffer.size() >= kMaxRequestHead) {
        return http::error::header_limit;
      }
    }
    if (ec) return ec;
    if (used == 0) return http::error::need_more;
  }
  return {};
}

beast::error_code RequestReader::parse_eof() {
  if (!parser_.got_some()) return http::error::end_of_stream;
  if (direct_left_) return *direct_left_ == 0 ? beast::error_code{} : beast::error_code(http::error::partial_message);
  beast::error_code ec;
  parser_.put_eof(ec);
  if (!ec && !parser_.is_done()) ec = http::error::partial_message;
  return ec;
}

}  // namespace velmora
