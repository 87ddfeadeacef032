#pragma once
// A Beast body that hands a reply body to the ReplySink that judges and keeps it. Used only for
// replies whose length is not known up front (chunked, or ended by closing the connection); a
// reply with a Content-Length is read straight from the socket into the sink instead.
#include <cstdint>

#include "velmora/transport/http/beast.hpp"
#include "velmora/transport/http/buffer_pieces.hpp"
#include "velmora/transport/http/reply_sink.hpp"

namespace velmora {

struct ReplyBody {
  using value_type = ReplySink;

  static std::uint64_t size(const value_type& body) { return body.received(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return for_each_piece(buffers, [this](asio::const_buffer piece) { body_.append(piece.data(), piece.size()); });
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace velmora
