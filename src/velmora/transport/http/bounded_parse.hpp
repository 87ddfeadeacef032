#pragma once
// Feeding a Beast parser, request or reply alike, from the bytes a connection has read, inside the
// coroutine that reads them. Beast's composed reads would run the parser inside the I/O completion
// instead, where what it throws (a field longer than the 64 KiB it can store) escapes on whichever
// thread completed the read; here every fault of a message is an error code of that one exchange.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "velmora/transport/http/beast.hpp"

namespace velmora {

// Everything the parser must hold whole before it can use any of it is bounded by `max_head`, the
// read buffer's ceiling: the head, and within a chunked body each chunk's line (size and
// extensions) and the trailer. Beast bounds none of the body's lines itself: it leaves an unfinished
// one in the buffer for the next read, so a peer that never ends one would grow the buffer forever.
template <class Parser>
class BoundedParse {
 public:
  // A head longer than `max_head` bytes in all is refused with http::error::header_limit; a chunk
  // line or a trailer that reaches `max_head` bytes unfinished, with http::error::buffer_overflow
  // (what Beast's own reads say when the read buffer is full). Bodies are not bounded by the
  // parser: the framing limits judge them.
  BoundedParse(Parser& parser, std::uint32_t max_head) : max_head_(max_head) {
    parser.header_limit(max_head);
    // Not boost::none: Beast 1.74 compares a Content-Length against an empty limit as exceeding it.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  // Parses what `buffer` holds, the head alone or the whole message, and consumes what was used.
  // No error once that part is in; http::error::need_more when more bytes are needed; any other
  // error is final.
  beast::error_code parse(Parser& parser, beast::flat_buffer& buffer, bool whole_message) {
    parser.eager(whole_message);
    while (!(whole_message ? parser.is_done() : parser.is_header_done())) {
      if (buffer.size() == 0) return http::error::need_more;
      asio::const_buffer offered = buffer.data();
      const bool in_head = !parser.is_header_done();
      // Beast applies its head limit only to what is left unparsed, so the whole head is bounded
      // here by never offering more than what remains of it.
      if (in_head) offered = asio::buffer(offered, static_cast<std::size_t>(max_head_ - head_bytes_));
      const bool offered_all = offered.size() == buffer.size();
      beast::error_code ec;
      const std::size_t used = put(parser, offered, ec);
      buffer.consume(used);
      if (in_head && !parser.is_header_done()) {
        head_bytes_ += used;
        if (ec == http::error::need_more && head_bytes_ + buffer.size() >= max_head_) return http::error::header_limit;
      } else if (ec == http::error::need_more && offered_all && buffer.size() >= max_head_) {
        // Shown all there is, a body's parser leaves only the bytes of a line it has not seen the end of.
        return http::error::buffer_overflow;
      }
      if (ec) return ec;
      if (used == 0) return http::error::need_more;
    }
    return {};
  }

  // The peer ended the stream: http::error::end_of_stream before any byte of a message, otherwise
  // the error of the incomplete message (none for a body that ends with the connection).
  static beast::error_code parse_eof(Parser& parser) {
    if (!parser.got_some()) return http::error::end_of_stream;
    beast::error_code ec;
    parser.put_eof(ec);
    if (!ec && !parser.is_done()) ec = http::error::partial_message;
    return ec;
  }

 private:
  static std::size_t put(Parser& parser, asio::const_buffer bytes, beast::error_code& ec) {
    try {
      return parser.put(bytes, ec);
    } catch (const std::length_error&) {
      // Beast stores a field of at most 64 KiB, in the head and in a chunked body's trailer alike.
      ec = http::error::header_limit;
      return 0;
    }
  }

  std::uint32_t max_head_;
  std::uint64_t head_bytes_ = 0;  // of the head, consumed so far
};

}  // namespace velmora
