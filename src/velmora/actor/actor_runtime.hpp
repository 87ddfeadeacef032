#pragma once
// One hosted actor: the request handler behind its HTTP server, the executor's side (next_task,
// complete, fail) and shutdown. Shared by std::shared_ptr between the Python object, the server and
// every request in progress; build it with std::make_shared.
//
// Locks, when more than one is held: queue, then current call, then the store's. None is held
// across a co_await.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/actor/health.hpp"
#include "velmora/actor/queue.hpp"
#include "velmora/actor/store.hpp"
#include "velmora/core/duration.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/framing.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/core/proto.hpp"
#include "velmora/io/asio.hpp"
#include "velmora/io/notify.hpp"
#include "velmora/transport/server/handler.hpp"

namespace velmora {

struct ActorConfig {
  asio::ip::tcp::endpoint bind{asio::ip::address_v4::loopback(), 0};
  Limits limits{};
  ActorId actor_id;                        // nil: accept calls addressed to any actor
  std::size_t inline_threshold = 262144;   // kept, read by nothing
  std::size_t max_pending_calls = 1000;    // 0 admits one call, like 1
  std::uint64_t store_max_bytes = 2147483648ULL;
  std::size_t max_tombstones = 65536;
  Duration store_ttl = Duration::from_secs(300);
  Duration fetch_wait_cap = Duration::from_secs(30);
  Duration caller_gap_timeout = kCallerGapTimeout;  // how long a buffered call waits for a missing one
};

class ActorRuntime final : public Handler {
 public:
  explicit ActorRuntime(ActorConfig config);

  // POST "/actor/call", "/task/fetch", "/task/release" and "/shutdown".
  awaitable<Reply> handle(std::string path, Message message) override;
  // GET "/health" and "/introspect".
  awaitable<Reply> handle_get(std::string path) override;

  // The next runnable call, recorded as the one running; none once shutting down with nothing
  // runnable left. Calls still runnable are handed out even while shutting down.
  awaitable<std::optional<QueuedTask>> next_task();
  // As next_task, also none when `timeout` passes first; a waiter woken by a call takes it even
  // if its time has just run out.
  awaitable<std::optional<QueuedTask>> next_task_timeout(Duration timeout);

  // Neither checks the id against the running call or the shutdown flag: the last outcome stored wins.
  void complete(TaskId task_id, Bytes body, std::vector<Bytes> frames);
  void fail(TaskId task_id, ErrorKind kind, std::string message, std::optional<std::string> traceback);

  // Refuses further calls, fails every queued call and every pending result, and wakes every
  // waiting next_task. Repeating it is harmless.
  void begin_shutdown();
  bool shutting_down() const { return shutting_down_.load(); }

  ActorStats stats() const;
  std::string introspect_json() const;

  const ActorConfig& config() const { return config_; }
  const std::shared_ptr<LocalStore>& store() const { return store_; }

 private:
  struct RunningCall {
    std::string method;
    Instant started;
  };

  struct Enqueued {
    PushOutcome outcome;
    std::size_t queued;  // the count right after the push
  };

  Reply admit(const Call& call, Message message);
  std::optional<Enqueued> enqueue(const Call& call, Message message);  // none: shutting down
  bool skipped_and_forgotten(const PushOutcome& outcome, TaskId task_id) const;
  void settle_slot(const PushOutcome& outcome, TaskId task_id);
  Reply refuse_full(std::size_t queued);
  static Reply refuse_shutting_down(TaskId task_id);
  static Reply refuse_skipped(const Call& call);
  awaitable<Reply> fetch(Fetch fetch);
  Reply release(const Fetch& fetch);
  awaitable<std::optional<QueuedTask>> next_task_until(std::optional<Instant> deadline);
  // Makes the calls of callers that waited too long for a missing number runnable first.
  std::optional<QueuedTask> take_ready();
  std::optional<Instant> next_gap_deadline() const;
  void clear_running_call();

  Notify work_available_;  // one wake-up per admitted call; all at shutdown
  mutable std::mutex queue_mutex_;
  OrderedQueue queue_;
  mutable std::mutex current_call_mutex_;
  std::optional<RunningCall> current_call_;
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> rejected_backpressure_{0};
  std::atomic<std::uint64_t> rejected_duplicate_{0};
  std::shared_ptr<LocalStore> store_;
  ActorConfig config_;
  std::atomic<bool> shutting_down_{false};
};

// A CallAck carrying `frames`; 500 "failed to encode ack: ..." if it cannot be encoded.
Reply ack(TaskId task_id, std::vector<Bytes> frames);

}  // namespace velmora
