#pragma once
// Parses one request from bytes as they arrive, apart from any socket, so that the connection
// and tests feeding bytes directly go through the same checks:
//
//   RequestReader reader(limits);
//   while ((ec = reader.parse(buffer, RequestReader::Until::Head)) == http::error::need_more)
//     ... read more into buffer, or ec = reader.parse_eof() at end of stream ...
//   ... then the same with Until::WholeRequest for the body, reading into direct_space() when it
//   offers room, so that a declared body goes from the socket into the decode buffer at once
//   (it offers none for bytes the body does not keep: those go through the read buffer) ...
//   ServerRequest request = reader.release();
#include <cstdint>
#include <optional>

#include "velmora/core/framing.hpp"
#include "velmora/transport/http/bounded_parse.hpp"
#include "velmora/transport/http/message.hpp"

namespace velmora {

// A request head may take up to this many bytes (the read buffer's ceiling of 8192 + 409600); a
// longer one is refused with http::error::header_limit. A chunked body's lines are held to the
// same ceiling (see BoundedParse).
inline constexpr std::uint32_t kMaxRequestHead = 417792;

class RequestReader {
 public:
  enum class Until { Head, WholeRequest };

  // Bodies are not bounded here, only by the framing limits once they are decoded; only the lines
  // of a chunked body are.
  explicit RequestReader(const Limits& limits);

  // Parses what `buffer` holds and consumes what was used. No error once the part asked for is
  // in; http::error::need_more when more bytes are needed; any other error is final. Parsing
  // the head alone never touches the body, so a fault in the body is never taken for one in the head.
  beast::error_code parse(beast::flat_buffer& buffer, Until until);
  // The peer ended the stream: http::error::end_of_stream before any byte of a request,
  // otherwise the error of the incomplete request.
  beast::error_code parse_eof();

  // Room for up to `most` more bytes of a POST body of declared length, to be read into straight
  // off the socket and then committed; empty when the next bytes must go through `parse`, which
  // also counts off the bytes the body drops.
  asio::mutable_buffer direct_space(std::size_t most);
  void commit_direct(std::size_t n);

  const ServerRequest& request() const { return parser_.get(); }
  bool body_done() const { return parser_.is_done() || direct_left_ == 0; }
  ServerRequest release() { return parser_.release(); }

 private:
  using Parser = http::request_parser<DecodeBufferBody>;
  bool has_declared_post_body() const;
  beast::error_code take_direct(beast::flat_buffer& buffer);

  Parser parser_;
  BoundedParse<Parser> bounded_{parser_, kMaxRequestHead};
  // Body bytes still to come once a declared POST body bypasses the parser.
  std::optional<std::uint64_t> direct_left_;
};

}  // namespace velmora
