#pragma once
// One request, one response: routes the request by method to the handler and renders its reply.
#include <memory>
#include <string>
#include <string_view>

#include "velmora/transport/http/message.hpp"
#include "velmora/transport/server/handler.hpp"

namespace velmora {

// The path of a request target without its query: "/a?b" gives "/a", an absolute target without a
// path ("http://host") gives "/", and a target with no path at all ("host:80") the empty text.
std::string request_path(std::string_view target);

// Never fails: every request gets a response. A POST body was judged under the limits its reader
// was made with (RequestReader). `body_error` is how reading the body ended; only a POST needs its
// body, so only a POST is answered 400 for a body that could not be read.
awaitable<ServerResponse> dispatch(std::shared_ptr<Handler> handler, ServerRequest request,
                                   beast::error_code body_error = {});

}  // namespace velmora
