#include "velmora/actor/actor_runtime.hpp"

#include <algorithm>
#include <iterator>

#include "velmora/core/call_message.hpp"
#include "velmora/core/overloaded.hpp"
#include "velmora/core/wire.hpp"
#include "velmora/transport/server/error_reply.hpp"

namespace velmora {
namespace {

constexpr const char* kShutdownBeforeRun = "actor shut down before this call ran";
constexpr const char* kShutdownBeforeFinish = "actor shut down before this call finished";

TaskId task_id_of(const Envelope& envelope) {
  return std::visit([](const auto& payload) { return payload.task_id; }, envelope.payload);
}

// A reply envelope for a fetch; one that cannot be encoded becomes an Internal failure naming `what`.
Reply fetch_reply(const Envelope& envelope, std::vector<Bytes> frames, TaskId task_id, const char* what) {
  auto message = envelope.into_message(std::move(frames));
  if (!message) {
    return error_reply(task_id, ErrorKind::Internal,
                       std::string("failed to encode ") + what + ": " + message.error().to_string());
  }
  return {Reply::Message{std::move(message).value()}};
}

Reply answer_fetched(TaskId task_id, bool status_only, Fetched fetched) {
  return std::visit(
      Overloaded{
          [&](Fetched::Ready& ready) {
            std::vector<Bytes> frames;
            if (!status_only) frames = body_then_frames(std::move(ready.body), std::move(ready.frames));
            return fetch_reply(Envelope{ResultHeader{task_id}}, std::move(frames), task_id, "result");
          },
          [&](Fetched::Failed& failed) {
            return fetch_reply(Envelope{std::move(failed.error)}, {}, task_id, "error");
          },
          [&](Fetched::Pending&) { return fetch_reply(Envelope{CallAck{task_id, false}}, {}, task_id, "ack"); },
          [&](Fetched::Gone&) {
            return error_reply(task_id, ErrorKind::ObjectLost,
                               "result " + task_id.to_string() +
                                   " was evicted or expired; raise max_bytes/ttl or fetch sooner");
          },
          [&](Fetched::Unknown&) {
            return error_reply(task_id, ErrorKind::NotFound, "this actor never produced result " + task_id.to_string());
          }},
      fetched.kind);
}

QueuedTask queued_task(const Call& call, Message message) {
  QueuedTask task{.method = call.method, .frames = {}, .body = {}, .task_id = call.task_id,
                  .caller_id = call.caller_id, .seq = call.seq};
  auto& frames = message.frames;
  if (!frames.empty()) {
    task.body = std::move(frames.front());
    task.frames.assign(std::make_move_iterator(frames.begin() + 1), std::make_move_iterator(frames.end()));
  }
  return task;
}

}  // namespace

ActorRuntime::ActorRuntime(ActorConfig config)
    : queue_(config.max_pending_calls, config.caller_gap_timeout),
      store_(std::make_shared<LocalStore>(config.store_max_bytes, config.max_tombstones, config.store_ttl)),
      config_(std::move(config)) {}

awaitable<Reply> ActorRuntime::handle(std::string path, Message message) {
  auto decoded = Envelope::decode(message.header.span());
  if (!decoded) co_return Reply{Reply::Text{400, "undecodable header: " + decoded.error().to_string()}};
  const Envelope& envelope = decoded.value();
  if (path == wire::kShutdownPath) {
    begin_shutdown();
    co_return ack(task_id_of(envelope), {});
  }
  if (path == wire::kCallPath) {
    if (const Call* call = envelope.get_if<Call>()) co_return admit(*call, std::move(message));
  } else if (path == wire::kFetchPath) {
    if (const Fetch* fetch_request = envelope.get_if<Fetch>()) co_return co_await fetch(*fetch_request);
  } else if (path == wire::kReleasePath) {
    if (const Fetch* fetch_request = envelope.get_if<Fetch>()) co_return release(*fetch_request);
  }
  co_return Reply{Reply::Text{404, path + " does not accept a " + std::string(envelope.variant_name()) + " envelope"}};
}

Reply ActorRuntime::admit(const Call& call, Message message) {
  if (shutting_down()) return refuse_shutting_down(call.task_id);
  if (!config_.actor_id.id.is_nil() && !(config_.actor_id == call.actor_id)) {
    return error_reply(call.task_id, ErrorKind::NotFound,
                       "call addressed to actor " + call.actor_id.to_string() + " but this is " +
                           config_.actor_id.to_string());
  }
  const std::optional<Enqueued> enqueued = enqueue(call, std::move(message));
  if (!enqueued) return refuse_shutting_down(call.task_id);
  return std::visit(Overloaded{[&](const PushOutcome::Accepted&) {
                                 ++accepted_;
                                 work_available_.notify_one();
                                 return ack(call.task_id, {});
                               },
                               [&](const PushOutcome::Duplicate&) {
                                 ++rejected_duplicate_;
                                 return ack(call.task_id, {});
                               },
                               [&](const PushOutcome::Full&) { return refuse_full(enqueued->queued); },
                               [&](const PushOutcome::Skipped&) { return refuse_skipped(call); }},
                    enqueued->outcome.kind);
}

// Under the queue lock begin_shutdown drains under, so a call is either queued before the drain
// or sees the flag; none is queued behind it. The slot is settled under it too: an admitted call's
// slot exists before the executor can take the call, and before shutdown fails the pending ones.
std::optional<ActorRuntime::Enqueued> ActorRuntime::enqueue(const Call& call, Message message) {
  std::lock_guard lock(queue_mutex_);
  if (shutting_down()) return std::nullopt;
  PushOutcome outcome = queue_.push(queued_task(call, std::move(message)));
  if (skipped_and_forgotten(outcome, call.task_id)) outcome = {PushOutcome::Skipped{}};
  settle_slot(outcome, call.task_id);
  return Enqueued{outcome, queue_.queued()};
}

// Below a skipped range its queue has let go, a number may have run or been skipped. A call that
// was admitted left its id in the store, as a slot or, once dropped, a remembered result; a
// skipped one did not, not even when an earlier send of it was refused as full.
bool ActorRuntime::skipped_and_forgotten(const PushOutcome& outcome, TaskId task_id) const {
  const auto* duplicate = std::get_if<PushOutcome::Duplicate>(&outcome.kind);
  return duplicate && duplicate->maybe_skipped && !store_->admitted(task_id);
}

void ActorRuntime::settle_slot(const PushOutcome& outcome, TaskId task_id) {
  std::visit(Overloaded{[&](const PushOutcome::Accepted&) { store_->declare_pending(task_id); },
                        // A duplicate does not run again, so it must not bring back a result the
                        // store has let go: that fetch stays lost instead of pending for good.
                        [&](const PushOutcome::Duplicate&) { store_->declare_pending_unless_dropped(task_id); },
                        // Its fetch says lost until it is sent again; the slot of an admitted call
                        // it duplicates stays.
                        [&](const PushOutcome::Full&) { store_->remember_refused(task_id); },
                        [](const PushOutcome::Skipped&) {}},
             outcome.kind);
}

Reply ActorRuntime::refuse_full(std::size_t queued) {
  ++rejected_backpressure_;
  return {Reply::Text{429, "actor " + config_.actor_id.to_string() + " has " + std::to_string(queued) +
                               " calls queued (limit " + std::to_string(config_.max_pending_calls) + ")"}};
}

Reply ActorRuntime::refuse_shutting_down(TaskId task_id) {
  return error_reply(task_id, ErrorKind::ActorDied, "actor is shutting down");
}

// Run now, it would run after calls its caller numbered later; acknowledged without running, its
// result would never come. Refused, its submit fails and the caller can send it again.
Reply ActorRuntime::refuse_skipped(const Call& call) {
  return error_reply(call.task_id, ErrorKind::Backpressure,
                     "call " + std::to_string(call.seq) + " of caller " + call.caller_id.to_string() +
                         " arrived after the actor had stopped waiting for it and run the calls behind it");
}

awaitable<Reply> ActorRuntime::fetch(Fetch request) {
  const Duration wait = std::min(Duration::from_millis(request.timeout_ms), config_.fetch_wait_cap);
  std::shared_ptr<LocalStore> store = store_;
  Fetched fetched = co_await store->get(request.task_id, wait);
  co_return answer_fetched(request.task_id, request.status_only, std::move(fetched));
}

Reply ActorRuntime::release(const Fetch& request) {
  store_->release(request.task_id);
  return ack(request.task_id, {});
}

awaitable<std::optional<QueuedTask>> ActorRuntime::next_task() { return next_task_until(std::nullopt); }

awaitable<std::optional<QueuedTask>> ActorRuntime::next_task_timeout(Duration timeout) {
  // A deadline beyond the clock's range is no deadline at all.
  return next_task_until(deadline_after(timeout));
}

awaitable<std::optional<QueuedTask>> ActorRuntime::next_task_until(std::optional<Instant> deadline) {
  for (;;) {
    // Registered before looking, so a call admitted in between still wakes us.
    auto waiter = work_available_.waiter();
    if (auto task = take_ready()) co_return task;
    if (shutting_down()) co_return std::nullopt;
    // Buffered calls that wait too long become runnable with no call arriving to wake us: look
    // again when the first of them is due.
    const std::optional<Instant> gap_deadline = next_gap_deadline();
    const bool gap_first = gap_deadline && (!deadline || *gap_deadline < *deadline);
    const bool woken = co_await waiter.wait(gap_first ? gap_deadline : deadline);
    if (!woken && deadline && *deadline <= Instant::now()) co_return std::nullopt;
  }
}

std::optional<QueuedTask> ActorRuntime::take_ready() {
  std::lock_guard queue_lock(queue_mutex_);
  queue_.skip_overdue_gaps(Instant::now());
  auto task = queue_.pop_ready();
  if (task) {
    std::lock_guard call_lock(current_call_mutex_);
    current_call_ = RunningCall{task->method, Instant::now()};
  }
  return task;
}

std::optional<Instant> ActorRuntime::next_gap_deadline() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.next_gap_deadline();
}

void ActorRuntime::complete(TaskId task_id, Bytes body, std::vector<Bytes> frames) {
  std::uint64_t size = body.size();
  for (const Bytes& frame : frames) size += frame.size();
  store_->finish(task_id, {SlotState::Ready{std::move(frames), std::move(body)}}, size);
  ++completed_;
  clear_running_call();
}

void ActorRuntime::fail(TaskId task_id, ErrorKind kind, std::string message, std::optional<std::string> traceback) {
  store_->finish(task_id, {SlotState::Failed{RemoteError{task_id, kind, std::move(message), std::move(traceback)}}},
                 0);
  ++failed_;
  clear_running_call();
}

void ActorRuntime::clear_running_call() {
  std::lock_guard lock(current_call_mutex_);
  current_call_.reset();
}

void ActorRuntime::begin_shutdown() {
  shutting_down_.store(true);
  std::vector<QueuedTask> drained;
  {
    std::lock_guard lock(queue_mutex_);
    drained = queue_.drain_all();
  }
  for (const QueuedTask& task : drained) {
    store_->finish(task.task_id,
                   {SlotState::Failed{RemoteError{task.task_id, ErrorKind::ActorDied, kShutdownBeforeRun, std::nullopt}}},
                   0);
  }
  drained.clear();
  store_->fail_all_pending(RemoteError{TaskId{}, ErrorKind::ActorDied, kShutdownBeforeFinish, std::nullopt});
  work_available_.notify_all();
}

awaitable<Reply> ActorRuntime::handle_get(std::string path) {
  if (path == wire::kHealthPath) co_return Reply{Reply::Json{health_document(config_.actor_id, shutting_down())}};
  if (path == wire::kIntrospectPath) co_return Reply{Reply::Json{introspect_json()}};
  co_return Reply{Reply::Text{404, "no such path: " + path}};
}

ActorStats ActorRuntime::stats() const {
  std::lock_guard queue_lock(queue_mutex_);
  std::lock_guard call_lock(current_call_mutex_);
  ActorStats stats{.inflight = std::nullopt,
                   .accepted = accepted_.load(),
                   .completed = completed_.load(),
                   .failed = failed_.load(),
                   .rejected_backpressure = rejected_backpressure_.load(),
                   .rejected_duplicate = rejected_duplicate_.load(),
                   .reordered = queue_.reordered(),
                   .queued = queue_.queued(),
                   .ready = queue_.ready_len(),
                   .inflight_seconds = 0,
                   .store = store_->stats()};
  if (current_call_) {
    stats.inflight = current_call_->method;
    stats.inflight_seconds = Instant::now().saturating_since(current_call_->started).as_secs_f64();
  }
  return stats;
}

std::string ActorRuntime::introspect_json() const {
  const ActorStats snapshot = stats();
  std::vector<StuckCaller> stuck;
  {
    std::lock_guard lock(queue_mutex_);
    stuck = queue_.stuck_callers();
  }
  return introspection_document(config_.actor_id, snapshot, stuck);
}

Reply ack(TaskId task_id, std::vector<Bytes> frames) {
  auto message = Envelope{CallAck{task_id, false}}.into_message(std::move(frames));
  if (!message) return {Reply::Text{500, "failed to encode ack: " + message.error().to_string()}};
  return {Reply::Message{std::move(message).value()}};
}

}  // namespace velmora
