#pragma once
// A Beast body that appends a reply body to the buffer the framing decoder later splits frames from.
// Used only for replies whose length is not known up front (chunked, or ended by closing the
// connection); a reply with a Content-Length is read straight from the socket instead.
#include <cstdint>

#include "velmora/core/bytes.hpp"
#include "velmora/transport/http/beast.hpp"

namespace velmora {

struct ReplyBody {
  using value_type = BytesMut;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer piece = *it;
        body_.append(piece.data(), piece.size());
        taken += piece.size();
      }
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace velmora
