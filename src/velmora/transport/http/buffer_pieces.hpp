#pragma once
// The one walk over a buffer sequence that Beast's body readers need.
#include <cstddef>

#include "velmora/transport/http/beast.hpp"

namespace velmora {

// Hands each piece of `buffers` to `take`; returns how many bytes the pieces hold.
template <class ConstBufferSequence, class Take>
std::size_t for_each_piece(const ConstBufferSequence& buffers, Take take) {
  std::size_t total = 0;
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
    const asio::const_buffer piece = *it;
    take(piece);
    total += piece.size();
  }
  return total;
}

}  // namespace velmora
