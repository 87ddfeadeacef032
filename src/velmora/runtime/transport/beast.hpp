#pragma once
// The one way transport code includes Beast: Asio first, through the project's own Asio header,
// so that Beast sees the same fixed-up Asio as the rest of the runtime.
#include "velmora/runtime/asio.hpp"

// GCC with sanitizers takes a boost::optional inside Beast's parser for maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace velmora {
namespace beast = boost::beast;
namespace http = boost::beast::http;
}  // namespace velmora
