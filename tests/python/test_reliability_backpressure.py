"""An actor whose queue limit is reached under load: refused calls are retried after the growing
pauses and get in, a caller that runs out of retries is refused with the backpressure text, and
every client's counters add up to what the actor's introspection reports."""
import re
import threading
import time

import velmora._velmora as v

from hosting import actor_in_thread
from reliability import actor_process, is_long, report
from actor_host import dumps

LIMIT = 8
CALL_SECONDS = 0.005  # a slow executor keeps the queue at its limit
PATIENT, IMPATIENT = 12, 2
IMPATIENT_RETRIES = 1  # one pause of 25 ms, then the refusal is final
SHORT_SECONDS, LONG_SECONDS = 2, 20
SLEEP_ARGUMENTS = dumps(((CALL_SECONDS,), {}))


class Caller(threading.Thread):
    """Submits calls one after another with a client of its own until the time is up or a call is
    finally refused: after a refusal its numbering has a gap, which holds its later calls back
    until the actor gives up waiting for the missing number."""

    def __init__(self, actor, seconds, max_retries):
        super().__init__(daemon=True)
        self.actor, self.seconds, self.max_retries = actor, seconds, max_retries
        self.client = v.ClientRuntime(max_retries=max_retries)
        self.client.register_actor(actor.actor_id, actor.endpoint)
        self.acked, self.refusals = [], []

    def counters(self):
        none_yet = dict.fromkeys(["requests", "retries", "failures"], 0)
        return self.client.transport_stats().get(self.actor.endpoint, none_yet)

    def run(self):
        deadline = time.monotonic() + self.seconds
        while time.monotonic() < deadline:
            before, started = self.counters(), time.monotonic()
            try:
                self.acked.append(self.client.submit(self.actor.actor_id, "sleep", *SLEEP_ARGUMENTS))
            except v.VelmoraError as error:
                after = self.counters()
                self.refusals.append({"text": str(error), "seconds": time.monotonic() - started,
                                      **{k: after[k] - before[k] for k in ("requests", "retries", "failures")}})
                return


def check_refusal(refusal, actor, max_retries):
    """The backpressure text, and as many attempts, retries and pauses as the client allows."""
    pattern = (rf"transport failure: peer {re.escape(actor.endpoint)} applied backpressure: "
               rf"actor {actor.actor_id} has \d+ calls queued \(limit {LIMIT}\)")
    assert re.fullmatch(pattern, refusal["text"]), refusal["text"]
    assert (refusal["requests"], refusal["retries"], refusal["failures"]) == (max_retries + 1, max_retries, 1)
    pauses = sum(0.025 * min(n, 8) for n in range(1, max_retries + 1))
    assert refusal["seconds"] >= pauses


def test_a_full_queue_refuses_retries_and_keeps_count(request):
    seconds = LONG_SECONDS if is_long(request) else SHORT_SECONDS
    with actor_process(max_pending_calls=LIMIT) as actor:
        callers = [Caller(actor, seconds, 16) for _ in range(PATIENT)]
        callers += [Caller(actor, seconds, IMPATIENT_RETRIES) for _ in range(IMPATIENT)]
        for caller in callers:
            caller.start()
        for caller in callers:
            caller.join(timeout=seconds + 30)
        assert not any(c.is_alive() for c in callers)
        submitted = [c.counters() for c in callers]

        for caller in callers:
            refs = caller.acked
            ready, _ = caller.client.wait(refs, len(refs), timeout_seconds=60)
            assert ready == refs
            assert all(actor.get(ref) == CALL_SECONDS for ref in refs[-3:])
        stats = actor.introspect()

    refusals = [r for c in callers for r in c.refusals]
    for caller in callers:
        for refusal in caller.refusals:
            check_refusal(refusal, actor, caller.max_retries)
    acked = sum(len(c.acked) for c in callers)
    retries = sum(s["retries"] for s in submitted)
    report("backpressure", seconds=seconds, limit=LIMIT, calls_completed=stats["completed"],
           rejected_backpressure=stats["rejected_backpressure"], retries=retries, refusals=len(refusals),
           refused_patient_callers=sum(1 for c in callers[:PATIENT] if c.refusals))

    assert stats["rejected_backpressure"] > 0 and any(c.refusals for c in callers[PATIENT:])
    # Each 429 the actor sent was either retried by its client or ended the call as a refusal.
    assert stats["rejected_backpressure"] == retries + len(refusals)
    assert stats["accepted"] == stats["completed"] == acked
    assert (stats["rejected_duplicate"], stats["queued"], stats["stuck_callers"]) == (0, 0, [])
    for caller, counters in zip(callers, submitted):
        assert counters["requests"] == len(caller.acked) + counters["retries"] + len(caller.refusals)
        assert counters["failures"] == len(caller.refusals)


def test_threads_sharing_a_client_get_through_a_queue_smaller_than_their_calls():
    """Calls of one client overtake one another on the way, so the queue fills with calls that wait
    for a predecessor; that predecessor must still get in, or every caller is refused from then on."""
    with actor_in_thread(max_pending_calls=2) as host:
        acked, refusals = [], []

        def submit_many(thread):
            for i in range(50):
                try:
                    acked.append((host.call("echo", (thread, i)), (thread, i)))
                except v.VelmoraError as error:
                    refusals.append(str(error))
                    return
        threads = [threading.Thread(target=submit_many, args=(t,)) for t in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        assert refusals == [] and len(acked) == 200
        assert [host.get(ref, timeout_seconds=30) for ref, _ in acked] == [value for _, value in acked]
