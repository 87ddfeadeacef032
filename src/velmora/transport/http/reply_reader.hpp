#pragma once
// Parses one reply from bytes as they arrive, inside the coroutine that reads them, so that every
// fault of a reply is an error code of that one exchange:
//
//   ReplyReader reader;
//   while ((ec = reader.parse(buffer, ReplyReader::kHead)) == http::error::need_more)
//     ... read more into buffer, or ec = reader.parse_eof() at end of stream ...
//   ... then the same with kWholeReply for a body whose end only the parser can find (chunked, or
//   ended by the peer closing); a body of declared length is read by the caller, past the parser.
//
// Beast's composed reads would run the parser inside the I/O completion instead, where what it
// throws (a field longer than Beast can store) escapes on whichever thread completed the read.
#include <cstdint>

#include "velmora/core/bytes.hpp"
#include "velmora/transport/http/reply_body.hpp"
#include "velmora/transport/http/request_reader.hpp"

namespace velmora {

// Reply heads are bounded as the server bounds request heads; bodies are not.
inline constexpr std::uint32_t kMaxReplyHead = kMaxRequestHead;

class ReplyReader {
 public:
  enum Until { kHead, kWholeReply };
  using Parser = http::response_parser<ReplyBody>;

  ReplyReader();

  // Parses what `buffer` holds and consumes what was used. No error once the part asked for is
  // in; http::error::need_more when more bytes are needed; any other error is final.
  beast::error_code parse(beast::flat_buffer& buffer, Until until);
  // The peer ended the stream: http::error::end_of_stream before any byte of a reply, otherwise
  // the error of the incomplete reply (none for a body that ends with the connection).
  beast::error_code parse_eof();

  const Parser& parser() const { return parser_; }
  // The body parsed with kWholeReply.
  BytesMut take_body() { return std::move(parser_.get().body()); }

 private:
  bool finished(Until until) const { return until == kHead ? parser_.is_header_done() : parser_.is_done(); }
  // parser.put, with what Beast throws turned into an error.
  std::size_t put(asio::const_buffer bytes, beast::error_code& ec);

  Parser parser_;
  std::uint64_t head_bytes_ = 0;  // of the head, consumed so far
};

}  // namespace velmora
