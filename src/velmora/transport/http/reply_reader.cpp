#include "velmora/transport/http/reply_reader.hpp"

#include <limits>
#include <stdexcept>

namespace velmora {

ReplyReader::ReplyReader() {
  parser_.header_limit(kMaxReplyHead);
  // Not boost::none: Beast 1.74 compares a Content-Length against an empty limit as exceeding it.
  parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
}

std::size_t ReplyReader::put(asio::const_buffer bytes, beast::error_code& ec) {
  try {
    return parser_.put(bytes, ec);
  } catch (const std::length_error&) {
    // Beast stores a field of at most 64 KiB, in the head and in a chunked body's trailer alike.
    ec = http::error::header_limit;
    return 0;
  }
}

beast::error_code ReplyReader::parse(beast::flat_buffer& buffer, Until until) {
  parser_.eager(until == kWholeReply);
  while (!finished(until)) {
    if (buffer.size() == 0) return http::error::need_more;
    asio::const_buffer offered = buffer.data();
    const bool in_head = !parser_.is_header_done();
    // Beast applies its head limit only to what is left unparsed, so the whole head is bounded here
    // by never offering more than what remains of it.
    if (in_head) offered = asio::buffer(offered, static_cast<std::size_t>(kMaxReplyHead - head_bytes_));
    beast::error_code ec;
    const std::size_t used = put(offered, ec);
    buffer.consume(used);
    if (in_head && !parser_.is_header_done()) {
      head_bytes_ += used;
      if (ec == http::error::need_more && head_bytes_ + buffer.size() >= kMaxReplyHead) {
        return http::error::header_limit;
      }
    }
    if (ec) return ec;
    if (used == 0) return http::error::need_more;
  }
  return {};
}

beast::error_code ReplyReader::parse_eof() {
  if (!parser_.got_some()) return http::error::end_of_stream;
  beast::error_code ec;
  parser_.put_eof(ec);
  if (!ec && !parser_.is_done()) ec = http::error::partial_message;
  return ec;
}

}  // namespace velmora
