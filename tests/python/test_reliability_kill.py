"""An actor process killed with SIGKILL in the middle of a call: every fetch waiting on it ends with
the transport failure well within its timeout, `wait` reports its references not ready without
waiting out its deadline, and the same client keeps working with another actor all along."""
import os
import signal
import threading
import time

import velmora._velmora as v

from reliability import SteadyCalls, actor_process, is_long, report

FETCH_TIMEOUT_SECONDS = 20.0
QUEUED_CALLS = 3


def until(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "condition not reached in time"
        time.sleep(0.02)


class Fetcher(threading.Thread):
    """One fetch on a thread of its own, remembering how it ended and when."""

    def __init__(self, client, ref):
        super().__init__(daemon=True)
        self.client, self.ref, self.error, self.seconds = client, ref, None, None

    def run(self):
        started = time.monotonic()
        try:
            self.client.fetch(self.ref, timeout_seconds=FETCH_TIMEOUT_SECONDS)
        except v.VelmoraError as error:
            self.error = error
        self.seconds = time.monotonic() - started


def kill_mid_call(victim):
    """Kills the victim while it runs a call and others wait behind it; gives the fetchers of the
    running and queued calls, the reference of a result it had finished, and the kill's moment."""
    finished = victim.call("echo", "done")
    assert victim.get(finished) == "done"
    pending = [victim.call("sleep", 60)] + [victim.call("echo", i) for i in range(QUEUED_CALLS)]
    until(lambda: victim.introspect()["inflight"] == "sleep")
    fetchers = [Fetcher(victim.client, ref) for ref in pending]
    for fetcher in fetchers:
        fetcher.start()
    time.sleep(0.3)  # the fetches are now waiting at the actor
    os.kill(victim.pid, signal.SIGKILL)
    victim.process.wait(timeout=10)
    killed_at = time.monotonic()
    for fetcher in fetchers:
        fetcher.join(timeout=FETCH_TIMEOUT_SECONDS + 5)
    return fetchers, finished, killed_at


def check_after_kill(victim, fetchers, finished, killed_at):
    client = victim.client
    failure = f"transport failure: request to {victim.endpoint}/task/fetch failed: "
    for fetcher in fetchers:
        assert not fetcher.is_alive(), "a fetch outlived its timeout"
        assert type(fetcher.error) is v.VelmoraError and str(fetcher.error).startswith(failure), fetcher.error
        assert fetcher.seconds < FETCH_TIMEOUT_SECONDS
    settled_after_kill = time.monotonic() - killed_at

    refs = [f.ref for f in fetchers] + [finished]
    started = time.monotonic()
    ready, not_ready = client.wait(refs, len(refs), timeout_seconds=FETCH_TIMEOUT_SECONDS)
    wait_seconds = time.monotonic() - started
    assert (ready, not_ready) == ([], refs)
    assert wait_seconds < 5, "wait on an unreachable owner should not run to its deadline"

    try:
        client.fetch(finished, timeout_seconds=FETCH_TIMEOUT_SECONDS)
    except v.VelmoraError as error:
        assert type(error) is v.VelmoraError and str(error).startswith(failure)
    else:
        raise AssertionError("a finished result outlived its actor")
    try:
        victim.call("echo", "too late")
    except v.VelmoraError as error:
        refused = f"transport failure: request to {victim.endpoint}/actor/call failed: client error (Connect)"
        assert str(error) == refused
    else:
        raise AssertionError("a dead actor acknowledged a call")
    assert client.release(finished) is None
    return settled_after_kill, wait_seconds


def test_a_killed_actor_fails_its_fetches_and_the_driver_carries_on(request):
    rounds = 20 if is_long(request) else 1
    client = v.ClientRuntime()
    settled, waits, texts = [], [], set()
    with actor_process(client=client) as survivor:
        steady = SteadyCalls(survivor)
        steady.start()
        try:
            for _ in range(rounds):
                with actor_process(client=client) as victim:
                    fetchers, finished, killed_at = kill_mid_call(victim)
                    after_kill, wait_seconds = check_after_kill(victim, fetchers, finished, killed_at)
                texts.update(str(f.error).replace(victim.endpoint, "<endpoint>") for f in fetchers)
                settled.append(round(after_kill, 3))
                waits.append(round(wait_seconds, 3))
        finally:
            steady.stop.set()
            steady.join(timeout=15)
        assert steady.failures == [] and steady.done > 0
        assert survivor.get(survivor.call("add", 2, 3)) == 5
    report("kill", rounds=rounds, fetches_failed_per_round=QUEUED_CALLS + 1,
           seconds_from_kill_to_last_fetch_failure=settled, wait_seconds=waits,
           calls_completed_on_survivor=steady.done, fetch_failures=sorted(texts))


def test_a_killed_actor_whose_code_forked_a_worker_fails_its_fetch_at_once():
    """A worker forked by the actor's own code outlives it; the actor's connections must not."""
    client = v.ClientRuntime(request_timeout_seconds=FETCH_TIMEOUT_SECONDS)
    with actor_process(client=client) as victim:
        worker = victim.get(victim.call("fork_worker", 2 * FETCH_TIMEOUT_SECONDS))
        try:
            fetcher = Fetcher(client, victim.call("sleep", 60))
            until(lambda: victim.introspect()["inflight"] == "sleep")
            fetcher.start()
            time.sleep(0.3)  # the fetch is now waiting at the actor
            os.kill(victim.pid, signal.SIGKILL)
            victim.process.wait(timeout=10)
            fetcher.join(timeout=FETCH_TIMEOUT_SECONDS + 5)
        finally:
            os.kill(worker, signal.SIGKILL)
    failure = f"transport failure: request to {victim.endpoint}/task/fetch failed: "
    assert type(fetcher.error) is v.VelmoraError and str(fetcher.error).startswith(failure), fetcher.error
    assert fetcher.seconds < 5, "the fetch waited for its request timeout: a worker kept the connection open"
