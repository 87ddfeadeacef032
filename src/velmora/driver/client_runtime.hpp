#pragma once
// The driver's side of a call: where actors live, this client's caller id and per-actor call
// numbering, and submit, fetch, wait and release over the transport client.
//
// The network operations run inside the shared runtime on a serial executor (block_on on the
// calling thread, as the Python layer does); only the probes of wait run on the runtime's workers.
// Every operation holds the client for as long as it runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/core/bytes.hpp"
#include "velmora/core/duration.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/result.hpp"
#include "velmora/driver/error.hpp"
#include "velmora/driver/owner_ref.hpp"
#include "velmora/io/asio.hpp"
#include "velmora/transport/client/transport_client.hpp"

namespace velmora {

struct FetchedResult {
  Bytes body;
  std::vector<Bytes> frames;
};

struct WaitOutcome {
  std::vector<OwnerRef> ready;      // in the order given
  std::vector<OwnerRef> not_ready;  // in the order given
};

class ClientRuntime : public std::enable_shared_from_this<ClientRuntime> {
 public:
  // Makes the caller id; no I/O, and the runtime need not be running.
  static std::shared_ptr<ClientRuntime> create(TransportConfig config);

  CallerId caller_id() const { return caller_id_; }
  const std::shared_ptr<TransportClient>& transport() const { return transport_; }

  // The same endpoint text keeps the actor's call numbering; any other text restarts it at 0.
  void register_actor(ActorId actor_id, std::string endpoint);
  void forget_actor(ActorId actor_id);
  std::optional<std::string> endpoint_of(ActorId actor_id) const;

  // Returns once the actor has acknowledged the call. The call's number is taken before anything
  // is sent and never given back.
  awaitable<Result<OwnerRef, ClientError>> submit(ActorId actor_id, std::string method, Bytes body,
                                                  std::vector<Bytes> frames);
  // The body and the other frames, as views of the received reply. The deadline is tested before
  // each request, which asks the owner to hold it at most 10 seconds and at most half the request
  // timeout and starts no sooner than a millisecond after the one before, so the fetch may end up
  // to one request after it.
  awaitable<Result<FetchedResult, ClientError>> fetch(OwnerRef reference, Duration timeout);
  // Returns once min(num_returns, references) have settled (ready or failed), every probe has
  // ended, or the deadline has passed, whatever the probes are waiting on. Never fails: an
  // unreachable owner or the deadline leaves a reference not ready.
  awaitable<WaitOutcome> wait(std::vector<OwnerRef> references, std::uint64_t num_returns, Duration timeout);
  // Best effort; every failure is ignored.
  awaitable<void> release(OwnerRef reference);

 private:
  struct ActorEntry {
    explicit ActorEntry(std::string e) : endpoint(std::move(e)) {}
    const std::string endpoint;
    std::atomic<std::uint64_t> next_call_seq{0};
  };

  explicit ClientRuntime(TransportConfig config);
  std::shared_ptr<ActorEntry> entry_of(ActorId actor_id) const;

  std::shared_ptr<TransportClient> transport_;
  const CallerId caller_id_;
  mutable std::mutex registry_mutex_;
  std::unordered_map<ActorId, std::shared_ptr<ActorEntry>> registry_;
};

}  // namespace velmora
