// The network methods of ClientRuntime. Each converts its arguments with the lock held, takes its
// own reference to the client, then runs the operation on the calling thread with the lock released.
#include <string>
#include <utility>
#include <vector>

#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/exceptions.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/id_text.hpp"
#include "velmora/python/bind/runtime.hpp"
#include "velmora/python/bind/seconds.hpp"
#include "velmora/python/bytes/buffers.hpp"
#include "velmora/python/driver/driver.hpp"
#include "velmora/python/driver/owner_ref.hpp"

namespace velmora::py {
namespace {

constexpr double kDefaultTimeoutSeconds = 300.0;

// The timeout of fetch and wait, refused before anything is sent if the clock cannot reach it.
Duration network_timeout(Arg arg) {
  const Duration timeout = duration_from_seconds(or_default(arg, as_f64, kDefaultTimeoutSeconds));
  deadline_after_checked(timeout);
  return timeout;
}

OwnerRef as_owner_ref(Arg arg) { return as_instance<PyOwnerRef>(arg).ref; }

PyRef owner_ref_list(const std::vector<OwnerRef>& refs) { return py_list_of(refs, make_owner_ref); }

constexpr Signature kSubmit("ClientRuntime.submit()", {"actor_id", "method", "body", "frames"}, 4);
constexpr Signature kFetch("ClientRuntime.fetch()", {"reference", "timeout_seconds"}, 1);
constexpr Signature kWait("ClientRuntime.wait()", {"refs", "num_returns", "timeout_seconds"}, 2);
constexpr Signature kRelease("ClientRuntime.release()", {"reference"}, 1);
constexpr Signature kGetText("ClientRuntime.get_text()", {"endpoint", "path"}, 2);

}  // namespace

PyRef submit(PyClientRuntime& self, CallArgs call) {
  auto [actor_id, method, body, frames] = parse(kSubmit, call);
  const std::string_view id_text = as_str(actor_id);
  std::string method_name = as_str_copy(method);
  const ActorId actor{parse_id(id_text, kActorIdWithReason)};
  Bytes body_bytes = bytes_from_py(body.value);
  std::vector<Bytes> frame_bytes = frames_from_py(frames.value);
  auto client = own_client(self);
  auto submitted = block_on_runtime(
      [&] { return client->submit(actor, std::move(method_name), std::move(body_bytes), std::move(frame_bytes)); });
  if (!submitted) raise_client_error(submitted.error());
  return make_owner_ref(std::move(submitted).value());
}

PyRef fetch(PyClientRuntime& self, CallArgs call) {
  auto [reference, timeout_seconds] = parse(kFetch, call);
  OwnerRef ref = as_owner_ref(reference);
  const Duration timeout = network_timeout(timeout_seconds);
  auto client = own_client(self);
  auto fetched = block_on_runtime([&] { return client->fetch(std::move(ref), timeout); });
  if (!fetched) raise_client_error(fetched.error());
  return py_tuple(make_frame(std::move(fetched->body)), frame_list(fetched->frames));
}

PyRef wait(PyClientRuntime& self, CallArgs call) {
  auto [refs, num_returns, timeout_seconds] = parse(kWait, call);
  std::vector<OwnerRef> references = as_sequence(refs, as_owner_ref);
  const std::uint64_t wanted = as_u64(num_returns);
  const Duration timeout = network_timeout(timeout_seconds);
  auto client = own_client(self);
  WaitOutcome outcome = block_on_runtime([&] { return client->wait(std::move(references), wanted, timeout); });
  return py_tuple(owner_ref_list(outcome.ready), owner_ref_list(outcome.not_ready));
}

PyRef release(PyClientRuntime& self, CallArgs call) {
  auto [reference] = parse(kRelease, call);
  OwnerRef ref = as_owner_ref(reference);
  auto client = own_client(self);
  block_on_runtime([&] { return client->release(std::move(ref)); });
  return py_none();
}

PyRef get_text(PyClientRuntime& self, CallArgs call) {
  auto [endpoint, path] = parse(kGetText, call);
  std::string peer = as_str_copy(endpoint);
  std::string target = as_str_copy(path);
  auto transport = own_client(self)->transport();
  auto text = block_on_runtime([&] { return transport->get_text(std::move(peer), std::move(target)); });
  if (!text) raise_error(exception_type(ExceptionKind::VelmoraError), text.error().to_string());
  return py_str(*text);
}

}  // namespace velmora::py
