#include "velmora/transport/server/dispatch.hpp"

#include "velmora/transport/server/render.hpp"

namespace velmora {
namespace {

Reply text_reply(std::uint16_t status, std::string text) { return Reply{Reply::Text{status, std::move(text)}}; }

// The body is decoded once, in place: the message's header and frames are views of it.
awaitable<Reply> handle_post(Handler& handler, std::string path, IncomingMessage body) {
  auto decoded = body.finish();
  if (!decoded) co_return text_reply(400, "malformed velmora message: " + decoded.error().to_string());
  if (!*decoded) co_return text_reply(400, "incomplete velmora message");
  co_return co_await handler.handle(std::move(path), std::move(**decoded));
}

awaitable<Reply> reply_to(Handler& handler, ServerRequest& request, const beast::error_code& body_error) {
  std::string path = request_path(std_view(request.target()));
  switch (request.method()) {
    case http::verb::get:
      co_return co_await handler.handle_get(std::move(path));
    case http::verb::post:
      if (body_error) co_return text_reply(400, "failed to read body: " + body_error.message());
      co_return co_await handle_post(handler, std::move(path), std::move(request.body()));
    default:
      co_return text_reply(405, std::string(std_view(request.method_string())) + " is not allowed on " + path);
  }
}

}  // namespace

std::string request_path(std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(0, target.find('?')));
  if (target == "*") return "*";
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return "";
  const auto rest = target.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?");
  if (path_start == std::string_view::npos || rest[path_start] == '?') return "/";
  const auto path = rest.substr(path_start);
  return std::string(path.substr(0, path.find('?')));
}

awaitable<ServerResponse> dispatch(std::shared_ptr<Handler> handler, ServerRequest request,
                                   beast::error_code body_error) {
  co_return render(co_await reply_to(*handler, request, body_error));
}

}  // namespace velmora
