// ClientRuntime::wait: one probe per reference on the runtime's workers, each asking its owner with
// status-only fetches (so no payload ever moves), and a collecting loop on the caller's side that
// stops at the k-th settled reference or at the deadline and abandons the probes still running.
#include <deque>
#include <exception>

#include "velmora/core/wire.hpp"
#include "velmora/driver/client_runtime.hpp"
#include "velmora/driver/fetch.hpp"
#include "velmora/io/io_runtime.hpp"
#include "velmora/io/notify.hpp"

namespace velmora {
namespace {

struct ProbeOutcome {
  std::size_t index;
  std::optional<bool> settled;  // none: the probe ended without a result
};

// Outcomes in the order the probes finish.
class ProbeOutcomes {
 public:
  // The collector drains the whole queue before it waits again, so only an outcome that finds the
  // queue empty needs to wake it: thousands of probes finishing together cost a few wake-ups.
  void post(ProbeOutcome outcome) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      was_empty = queue_.empty();
      queue_.push_back(outcome);
    }
    if (was_empty) arrived_.notify_one();
  }

  // None once `deadline` has passed with nothing left to take.
  awaitable<std::optional<ProbeOutcome>> next(std::optional<Instant> deadline) {
    for (;;) {
      auto waiter = arrived_.waiter();
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          const ProbeOutcome outcome = queue_.front();
          queue_.pop_front();
          co_return outcome;
        }
      }
      if (!co_await waiter.wait(deadline)) co_return std::nullopt;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<ProbeOutcome> queue_;
  Notify arrived_;
};

// True once the owner answers with the result or its failure; false when the deadline passes, the
// owner cannot be reached or the reply makes no sense.
awaitable<bool> wait_probe(OwnerRef reference, Duration timeout, std::shared_ptr<TransportClient> transport,
                           std::shared_ptr<AbandonSignal> abandon) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    const Duration left = time_left(deadline);
    if (left.is_zero()) co_return false;
    auto request = fetch_message(reference.task_id, fetch_wait_ms(left, transport->config().request_timeout),
                                 /*status_only=*/true);
    if (!request) co_return false;
    const Instant sent = Instant::now();
    auto reply = co_await transport->request(reference.endpoint, wire::kFetchPath, std::move(*request), abandon);
    if (!reply) co_return false;
    auto envelope = Envelope::decode(reply->header.span());
    if (!envelope) co_return false;
    if (envelope->is<ResultHeader>() || envelope->is<RemoteError>()) co_return true;
    if (!co_await pace_next_request(sent, deadline, abandon.get())) co_return false;
  }
}

awaitable<void> run_probe(std::size_t index, OwnerRef reference, Duration timeout,
                          std::shared_ptr<TransportClient> transport, std::shared_ptr<AbandonSignal> abandon,
                          std::shared_ptr<ProbeOutcomes> outcomes) {
  std::optional<bool> settled;
  try {
    settled = co_await wait_probe(std::move(reference), timeout, std::move(transport), std::move(abandon));
  } catch (const std::exception&) {
    // Counted as ended without a result.
  }
  outcomes->post(ProbeOutcome{index, settled});
}

}  // namespace

awaitable<WaitOutcome> ClientRuntime::wait(std::vector<OwnerRef> references, std::uint64_t num_returns,
                                           Duration timeout) {
  const auto self = shared_from_this();
  // The probes test their own deadlines only between requests; this one holds whatever they are
  // waiting on (a connection, a reply, a body that stopped coming).
  const auto deadline = deadline_after(timeout);
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(num_returns, references.size()));
  if (wanted == 0) co_return WaitOutcome{{}, std::move(references)};

  auto outcomes = std::make_shared<ProbeOutcomes>();
  std::vector<std::shared_ptr<AbandonSignal>> abandons;
  abandons.reserve(references.size());
  for (std::size_t i = 0; i < references.size(); ++i) {
    // Each probe on a strand of its own: its requests need a serial executor, and the probes of
    // one wait run in parallel.
    auto strand = asio::make_strand(shared_runtime().context());
    abandons.push_back(AbandonSignal::create(strand));
    asio::co_spawn(strand, run_probe(i, references[i], timeout, transport_, abandons.back(), outcomes),
                   asio::detached);
  }

  std::vector<bool> settled(references.size(), false);
  std::size_t settled_count = 0;
  for (std::size_t running = references.size(); settled_count < wanted && running > 0; --running) {
    const auto outcome = co_await outcomes->next(deadline);
    if (!outcome) break;
    if (outcome->settled.value_or(false)) {
      settled[outcome->index] = true;
      ++settled_count;
    }
  }
  for (const auto& abandon : abandons) abandon->abandon();

  WaitOutcome result;
  for (std::size_t i = 0; i < references.size(); ++i) {
    (settled[i] ? result.ready : result.not_ready).push_back(std::move(references[i]));
  }
  co_return result;
}

}  // namespace velmora
