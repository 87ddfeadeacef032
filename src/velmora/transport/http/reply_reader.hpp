#pragma once
// Parses one reply from bytes as they arrive, inside the coroutine that reads them, so that every
// fault of a reply is an error code of that one exchange:
//
//   ReplyReader reader;
//   while ((ec = reader.parse(buffer, ReplyReader::Until::Head)) == http::error::need_more)
//     ... read more into buffer, or ec = reader.parse_eof() at end of stream ...
//   reader.body() = ReplySink::...;   // what to keep, once the head has said what the body is
//   ... then the same with Until::WholeReply for a body whose end only the parser can find (chunked, or
//   ended by the peer closing); a body of declared length is read by the caller, past the parser.
//
#include <cstdint>

#include "velmora/transport/http/bounded_parse.hpp"
#include "velmora/transport/http/reply_body.hpp"
#include "velmora/transport/http/request_reader.hpp"

namespace velmora {

// Reply heads, and a chunked reply body's lines, are bounded as the server bounds those of requests;
// bodies only by what their sink keeps.
inline constexpr std::uint32_t kMaxReplyHead = kMaxRequestHead;

class ReplyReader {
 public:
  enum class Until { Head, WholeReply };
  using Parser = http::response_parser<ReplyBody>;

  ReplyReader() = default;

  // Parses what `buffer` holds and consumes what was used. No error once the part asked for is
  // in; http::error::need_more when more bytes are needed; any other error is final.
  beast::error_code parse(beast::flat_buffer& buffer, Until until) {
    return bounded_.parse(parser_, buffer, until == Until::WholeReply);
  }
  // The peer ended the stream: http::error::end_of_stream before any byte of a reply, otherwise
  // the error of the incomplete reply (none for a body that ends with the connection).
  beast::error_code parse_eof() { return BoundedParse<Parser>::parse_eof(parser_); }

  const Parser& parser() const { return parser_; }
  ReplySink& body() { return parser_.get().body(); }

 private:
  Parser parser_;
  BoundedParse<Parser> bounded_{parser_, kMaxReplyHead};
};

}  // namespace velmora
