#pragma once
// Beast body types that keep payloads in our byte views. A request body lands directly in the
// buffer the framing decoder splits frames from, so the frames handed to the handler are views of
// the one copy made off the socket; a response body is sent from views without copying them again.
#include <cstdint>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/incoming_message.hpp"
#include "velmora/transport/http/beast.hpp"
#include "velmora/transport/http/buffer_pieces.hpp"

namespace velmora {

// A request body is judged as it arrives and kept only as far as its message goes.
struct DecodeBufferBody {
  using value_type = IncomingMessage;

  static std::uint64_t size(const value_type& body) { return body.kept(); }

  // Keeps the body of a POST only: other methods never look at theirs, which is read and dropped
  // so that the connection stays usable. The parser builds its reader before the head is parsed,
  // so the method is looked at in init().
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>& head, value_type& body)
        : head_(&head), is_post_(&is_post<isRequest, Fields>), body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) {
      ec = {};
      keep_ = is_post_(head_);
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return for_each_piece(buffers, [this](asio::const_buffer piece) {
        if (keep_) body_.append(piece.data(), piece.size());
      });
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    template <bool isRequest, class Fields>
    static bool is_post(const void* head) {
      if constexpr (isRequest) {
        return static_cast<const http::header<isRequest, Fields>*>(head)->method() == http::verb::post;
      } else {
        return false;
      }
    }

    const void* head_;
    bool (*is_post_)(const void*);
    value_type& body_;
    bool keep_ = false;
  };
};

// A response body sent as a list of views, back to back, without joining them first: a large
// result goes out of the store's own buffers, so serving it costs neither a copy nor its memory.
struct ViewListBody {
  using value_type = std::vector<Bytes>;

  static std::uint64_t size(const value_type& body) {
    std::uint64_t total = 0;
    for (const Bytes& piece : body) total += piece.size();
    return total;
  }

  class writer {
   public:
    using const_buffers_type = std::vector<asio::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      const_buffers_type buffers;
      buffers.reserve(body_.size());
      for (const Bytes& piece : body_) buffers.emplace_back(piece.data(), piece.size());
      return {{std::move(buffers), false}};
    }

   private:
    const value_type& body_;
  };
};

}  // namespace velmora
