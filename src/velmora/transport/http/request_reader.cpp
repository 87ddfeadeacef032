#include "velmora/transport/http/request_reader.hpp"

#include <algorithm>

namespace velmora {

RequestReader::RequestReader(const Limits& limits) {
  parser_.get().body() = IncomingMessage(limits);
}

beast::error_code RequestReader::parse(beast::flat_buffer& buffer, Until until) {
  if (until == Until::WholeRequest && parser_.is_header_done() && !direct_left_ && has_declared_post_body()) {
    direct_left_ = *parser_.content_length();
  }
  return direct_left_ ? take_direct(buffer) : bounded_.parse(parser_, buffer, until == Until::WholeRequest);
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

beast::error_code RequestReader::parse_eof() {
  if (!parser_.got_some()) return http::error::end_of_stream;
  if (direct_left_) return *direct_left_ == 0 ? beast::error_code{} : beast::error_code(http::error::partial_message);
  return BoundedParse<Parser>::parse_eof(parser_);
}

}  // namespace velmora
