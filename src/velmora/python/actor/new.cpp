#include <optional>
#include <string>
#include <string_view>

#include "velmora/python/actor/actor.hpp"
#include "velmora/python/actor/address.hpp"
#include "velmora/python/bind/errors.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"
#include "velmora/python/bind/runtime.hpp"
#include "velmora/python/bind/seconds.hpp"

namespace velmora::py {
namespace {

asio::ip::tcp::endpoint parse_bind(std::string_view text) {
  auto endpoint = parse_socket_address(text);
  if (!endpoint) raise_error(PyExc_ValueError, "invalid bind address " + std::string(text) + ": " + endpoint.error());
  return *endpoint;
}

}  // namespace

constexpr Signature kNew("ActorRuntime.__new__()",
                         {"actor_id", "bind", "max_pending_calls", "store_max_bytes", "store_ttl_seconds",
                          "inline_threshold"},
                         1);

PyRef new_actor_runtime(CallArgs call) {
  auto [actor_id, bind, max_pending_calls, store_max_bytes, store_ttl_seconds, inline_threshold] = parse(kNew, call);
  ActorConfig config;  // an absent keyword, and None where a keyword takes it, keeps its default
  const std::string_view id_text = as_str(actor_id);
  const std::optional<std::string_view> bind_text = if_given(bind, as_str);
  config.max_pending_calls = or_default(max_pending_calls, as_u64, config.max_pending_calls);
  const std::optional<std::uint64_t> store_budget = unless_none(store_max_bytes, as_u64);
  const std::optional<double> ttl_seconds = unless_none(store_ttl_seconds, as_f64);
  config.inline_threshold = or_default(inline_threshold, as_u64, config.inline_threshold);

  config.actor_id = ActorId{parse_id(id_text, kActorIdEchoed)};
  if (bind_text) config.bind = parse_bind(*bind_text);
  if (ttl_seconds) config.store_ttl = duration_from_seconds(*ttl_seconds);
  if (store_budget) config.store_max_bytes = *store_budget;
  auto actor = std::make_shared<ActorRuntime>(config);

  const auto runtime = runtime_handle();
  auto server = without_gil([&] { return serve(actor, ServerConfig{config.bind, Limits{}}); });
  if (!server) raise_os_error(server.error().value());
  std::string endpoint = format_endpoint(server->addr);
  return make_object<PyActorRuntime>(std::move(endpoint), std::move(server).value(), std::move(actor),
                                     config.actor_id, ProcessMark{});
}

}  // namespace velmora::py
