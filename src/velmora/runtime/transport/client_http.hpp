#pragma once
// Beast for the transport client, always behind the project's own Asio header so that it sees the
// same fixed-up Asio as the rest of the runtime.
#include "velmora/runtime/asio.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmora {
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
}  // namespace velmora
