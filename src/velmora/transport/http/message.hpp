#pragma once
// HTTP requests and responses as the transport server reads and writes them.
#include <ctime>
#include <string>
#include <string_view>

#include "velmora/transport/http/body.hpp"

namespace velmora {

using ServerRequest = http::request<DecodeBufferBody>;
using ServerResponse = http::response<ViewListBody>;

// Beast speaks boost::string_view.
inline std::string_view std_view(beast::string_view text) { return {text.data(), text.size()}; }

// Adds what every response carries besides its status, type and body: the request's HTTP version,
// the connection's persistence, Date and Content-Length.
void finish_response(ServerResponse& response, unsigned version, bool keep_alive);

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the process's locale.
std::string imf_fixdate(std::time_t when);

}  // namespace velmora
