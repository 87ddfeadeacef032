#include "velmora/runtime/transport/http_request_reader.hpp"

#include <limits>

namespace velmora {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

}  // namespace

std::uint64_t largest_framed_message(const Limits& limits) {
  return saturating_add(saturating_add(kPrefixLen, saturating_mul(4, limits.max_frames)), limits.max_message_len);
}

RequestReader::RequestReader(const Limits& limits) {
  parser_.header_limit(kMaxRequestHead);
  // Not boost::none: Beast 1.74 compares a Content-Length against an empty limit as exceeding it.
  parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_.get().body().max_reserve = largest_framed_message(limits);
}

beast::error_code RequestReader::parse(beast::flat_buffer& buffer, Until until) {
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
  beast::error_code ec;
  parser_.put_eof(ec);
  if (!ec && !parser_.is_done()) ec = http::error::partial_message;
  return ec;
}

}  // namespace velmora
