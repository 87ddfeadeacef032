#pragma once
// The one way transport code includes Beast: Asio first, through the project's own Asio header,
// so that Beast sees the same fixed-up Asio as the rest of the runtime.
#include "velmora/io/asio.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmora {
namespace beast = boost::beast;
namespace http = boost::beast::http;
}  // namespace velmora
