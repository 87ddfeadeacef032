#include <optional>
#include <string>
#include <string_view>

#include "velmora/python/actor.hpp"
#include "velmora/python/actor_address.hpp"
#include "velmora/python/actor_ids.hpp"
#include "velmora/python/errors.hpp"
#include "velmora/python/extract.hpp"
#include "velmora/python/runtime.hpp"
#include "velmora/python/seconds.hpp"

namespace velmora::py {
namespace {

constexpr std::uint64_t kDefaultStoreMaxBytes = 2147483648ULL;
constexpr Duration kDefaultStoreTtl = Duration::from_secs(300);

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
  const std::string_view id_text = as_str(actor_id);
  const std::string_view bind_text = or_default(bind, as_str, "127.0.0.1:0");
  const std::uint64_t max_pending = or_default(max_pending_calls, as_u64, 1000);
  const std::optional<std::uint64_t> store_budget = unless_none(store_max_bytes, as_u64);
  const std::optional<double> ttl_seconds = unless_none(store_ttl_seconds, as_f64);
  const std::uint64_t inline_bytes = or_default(inline_threshold, as_u64, 262144);

  ActorConfig config;
  config.actor_id = ActorId{parse_id_or_echo(id_text, kInvalidActorId)};
  config.bind = parse_bind(bind_text);
  config.store_ttl = ttl_seconds ? duration_from_seconds(*ttl_seconds) : kDefaultStoreTtl;
  config.inline_threshold = inline_bytes;
  config.max_pending_calls = max_pending;
  config.store_max_bytes = store_budget.value_or(kDefaultStoreMaxBytes);
  auto actor = std::make_shared<ActorRuntime>(config);

  const auto runtime = runtime_handle();
  auto server = without_gil([&] { return serve(actor, ServerConfig{config.bind, Limits{}}); });
  if (!server) raise_os_error(server.error().value());
  std::string endpoint = format_endpoint(server->addr);
  return make_object<PyActorRuntime>(std::move(endpoint), std::move(server).value(), std::move(actor),
                                     config.actor_id);
}

}  // namespace velmora::py
