"""A driver against real actor hosts: the example host on a thread of this process and as a
separate process, and a bare ActorRuntime driven by hand where the test needs to pick the moment
a call finishes."""
import os
import pickle
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import velmora._velmora as v
from hosting import Host, actor_in_process, actor_in_thread, loads, manual_actor, next_task


@pytest.fixture(params=["thread", "process"])
def host(request):
    with (actor_in_thread() if request.param == "thread" else actor_in_process()) as h:
        yield h


def test_calls_results_and_references(host):
    total = host.call("add", 2, 3)
    assert host.get(total) == 5
    assert host.get(total) == 5  # a fetch does not consume the result
    # the reference travels as an argument and the actor fetches the value from its owner
    assert host.get(host.call("scale", total, 10)) == 50
    assert host.get(host.call("scale", pickle.loads(pickle.dumps(total)), 2)) == 10

    refs = [host.call("square", i) for i in range(50)]
    ready, not_ready = host.client.wait(refs, len(refs), timeout_seconds=30)
    assert ready == refs and not_ready == []
    assert [host.get(r) for r in ready] == [i * i for i in range(50)]


def test_large_results_arrive_as_frames(host):
    size = 8 * 1024 * 1024
    body, frames = host.client.fetch(host.call("blob", size), timeout_seconds=30)
    assert type(body) is v.Frame and [type(f) for f in frames] == [v.Frame]
    blob = loads(body, frames)
    assert blob is frames[0] and len(blob) == size  # unpickled without a copy


def test_remote_failures_carry_kind_and_traceback(host):
    with pytest.raises(v.UserCodeError) as caught:
        host.get(host.call("fail_on_purpose", "on purpose"))
    error = caught.value
    assert error.kind == "UserException"
    assert "raise ValueError(text)" in error.remote_traceback
    assert str(error) == ("[UserException] ValueError: on purpose\n--- remote traceback ---\n"
                          + error.remote_traceback)

    with pytest.raises(v.NotFound) as caught:
        host.get(host.call("no_such_method"))
    assert caught.value.kind == "NotFound" and not hasattr(caught.value, "remote_traceback")

    never = v.OwnerRef(v.new_id().hex, host.actor_id, host.endpoint)
    with pytest.raises(v.NotFound) as caught:
        host.client.fetch(never, 5)
    assert str(caught.value) == f"[NotFound] this actor never produced result {never.task_id}"


def test_a_result_that_cannot_be_pickled_fails_its_call_and_the_host_serves_on(host):
    # The argument arrives out of band as a Frame, which echo hands back and pickle refuses.
    with pytest.raises(v.UserCodeError) as caught:
        host.get(host.call("echo", pickle.PickleBuffer(bytearray(10))), timeout_seconds=10)
    assert "TypeError: cannot pickle 'velmora._velmora.Frame' object" in str(caught.value)
    assert host.get(host.call("add", 1, 2), timeout_seconds=10) == 3


def test_fetch_after_release_is_object_lost(host):
    ref = host.call("echo", "x")
    assert host.get(ref) == "x"
    assert host.client.release(ref) is None
    with pytest.raises(v.ObjectLost) as caught:
        host.get(ref)
    assert caught.value.kind == "ObjectLost" and not hasattr(caught.value, "remote_traceback")
    ready, _ = host.client.wait([ref], 1, 5)  # a lost result has settled
    assert ready == [ref]


@pytest.mark.parametrize("kind, exception", [
    ("UserException", v.UserCodeError), ("ObjectLost", v.ObjectLost), ("ActorDied", v.ActorDied),
    ("NotFound", v.NotFound), ("Backpressure", v.Backpressure), ("Internal", v.RemoteCallError),
])
def test_each_kind_raises_its_exception(kind, exception):
    with manual_actor() as (actor, host):
        ref = host.call("echo")
        actor.fail(next_task(actor).task_id.hex, kind, "it went wrong", "Traceback: here")
        with pytest.raises(v.RemoteCallError) as caught:
            host.get(ref)
    assert type(caught.value) is exception
    assert (caught.value.kind, caught.value.remote_traceback) == (kind, "Traceback: here")
    assert str(caught.value) == f"[{kind}] it went wrong\n--- remote traceback ---\nTraceback: here"


def test_shutdown_fails_queued_running_and_new_calls_with_actor_died():
    with manual_actor() as (actor, host):
        running = host.call("echo", 1)
        queued = host.call("echo", 2)
        next_task(actor)
        actor.begin_shutdown()
        texts = {}
        for name, ref in [("running", running), ("queued", queued)]:
            with pytest.raises(v.ActorDied) as caught:
                host.get(ref)
            texts[name] = str(caught.value)
        assert texts == {"running": "[ActorDied] actor shut down before this call finished",
                         "queued": "[ActorDied] actor shut down before this call ran"}
        with pytest.raises(v.ActorDied) as caught:
            host.call("echo", 3)  # the pooled connection is still open; the actor refuses
        assert str(caught.value) == "[ActorDied] actor is shutting down"


@pytest.mark.long
def test_calls_behind_a_finally_refused_one_run_once_the_actor_stops_waiting_for_it():
    """The refused call's number never arrives; the call after it is acknowledged, waits a few
    seconds for it, and then runs."""
    with manual_actor(max_pending_calls=1) as (actor, host):
        client = v.ClientRuntime(max_retries=0)
        client.register_actor(host.actor_id, host.endpoint)
        first = client.submit(host.actor_id, "echo", b"", [])
        with pytest.raises(v.VelmoraError, match="applied backpressure"):
            client.submit(host.actor_id, "echo", b"", [])
        assert next_task(actor).task_id.hex == first.task_id
        later = client.submit(host.actor_id, "echo", b"", [])
        started = time.monotonic()
        task = actor.next_task(timeout_seconds=30)
        assert task is not None and task.task_id.hex == later.task_id
        assert 2.5 < time.monotonic() - started < 15


def test_wait_keeps_the_given_order_and_returns_at_the_kth_settled():
    with manual_actor() as (actor, host):
        refs = [host.call("echo", i) for i in range(3)]
        tasks = [next_task(actor) for _ in refs]
        actor.complete(tasks[2].task_id.hex, b"", [])
        given = [refs[2], refs[0], refs[1]]
        started = time.monotonic()
        ready, not_ready = host.client.wait(given, 1, timeout_seconds=20)
        assert time.monotonic() - started < 5
        assert ready == [refs[2]] and not_ready == [refs[0], refs[1]]

        started = time.monotonic()
        ready, not_ready = host.client.wait(given, 3, timeout_seconds=0.3)
        assert 0.25 < time.monotonic() - started < 5
        assert ready == [refs[2]] and not_ready == [refs[0], refs[1]]

        actor.fail(tasks[0].task_id.hex, "UserException", "no", None)
        ready, not_ready = host.client.wait(list(reversed(refs)), 5, timeout_seconds=0.3)
        assert ready == [refs[2], refs[0]] and not_ready == [refs[1]]


def test_a_full_queue_answers_429_and_retries_get_through():
    with manual_actor(max_pending_calls=1) as (actor, host):
        impatient = v.ClientRuntime(max_retries=0)
        impatient.register_actor(host.actor_id, host.endpoint)
        host.call("echo", "fills the queue")
        with pytest.raises(v.VelmoraError) as caught:
            impatient.submit(host.actor_id, "echo", b"", [])
        assert type(caught.value) is v.VelmoraError
        assert str(caught.value) == (f"transport failure: peer {host.endpoint} applied backpressure: "
                                     f"actor {host.actor_id} has 1 calls queued (limit 1)")

        patient = v.ClientRuntime()
        patient.register_actor(host.actor_id, host.endpoint)
        outcome = []
        submitter = threading.Thread(target=lambda: outcome.append(patient.submit(host.actor_id, "echo", b"", [])))
        submitter.start()
        time.sleep(0.1)  # let it be refused at least once
        next_task(actor)  # makes room
        submitter.join(timeout=10)
        assert len(outcome) == 1
        stats = patient.transport_stats()[host.endpoint]
        assert stats["retries"] >= 1 and stats["failures"] == 0 and stats["requests"] == stats["retries"] + 1
        assert next_task(actor).task_id.hex == outcome[0].task_id


def test_one_callers_calls_run_in_submission_order_under_concurrent_submits():
    threads, per_thread = 4, 50
    with manual_actor() as (actor, host):
        def submit_all(t):
            for i in range(per_thread):
                host.call("echo", t, i)

        submitters = [threading.Thread(target=submit_all, args=(t,)) for t in range(threads)]
        for s in submitters:
            s.start()
        ran = []
        while len(ran) < threads * per_thread:
            task = next_task(actor)
            ran.append(tuple(loads(task.body, task.frames)[0]))
            actor.complete(task.task_id.hex, b"", [])
        for s in submitters:
            s.join(timeout=10)
        assert sorted(ran) == [(t, i) for t in range(threads) for i in range(per_thread)]  # each exactly once
        for t in range(threads):
            assert [i for (u, i) in ran if u == t] == list(range(per_thread))
        assert actor.next_task(0.05) is None


def test_wait_moves_no_payload_and_fetch_moves_it_once():
    size = 1024 * 1024
    with manual_actor() as (actor, host):
        ref = host.call("echo")
        actor.complete(next_task(actor).task_id.hex, b"b" * size, [b"f" * size])

        def received():
            return host.client.transport_stats()[host.endpoint]["bytes_received"]

        before = received()
        assert host.client.wait([ref], 1, 10)[0] == [ref]
        after_wait = received()
        host.client.fetch(ref, 10)
        after_fetch = received()
    assert after_wait - before < 1024
    assert 2 * size <= after_fetch - after_wait < 2 * size + 1024


@pytest.mark.parametrize("settle", [
    lambda client, ref: client.wait([ref], 1, timeout_seconds=10) == ([ref], []),
    lambda client, ref: loads(*client.fetch(ref, timeout_seconds=10)) == 1.5,
], ids=["wait", "fetch"])
def test_a_short_request_timeout_still_sees_a_slower_result(settle):
    """A driver that wants quick failure from a dead host still waits for a call that takes three
    of its request timeouts."""
    with actor_in_thread() as host:
        quick = Host(host.actor_id, host.endpoint, v.ClientRuntime(request_timeout_seconds=0.5))
        started = time.monotonic()
        ref = quick.call("sleep", 1.5)
        assert settle(quick.client, ref)
        assert 1.4 < time.monotonic() - started < 8


def counting_thread():
    """A Python thread that counts as fast as it can until told to stop."""
    state = {"count": 0, "stop": False}

    def count():
        while not state["stop"]:
            state["count"] += 1

    thread = threading.Thread(target=count)
    thread.start()
    return state, thread


def counted_during(state, call):
    started, count = time.monotonic(), state["count"]
    call()
    return {"count": state["count"] - count, "seconds": time.monotonic() - started}


@pytest.mark.parametrize("blocking_call", ["next_task", "fetch", "wait", "submit to a full queue"])
def test_the_lock_is_released_while_waiting(blocking_call):
    with manual_actor(max_pending_calls=1) as (actor, host):
        pending = host.call("echo")
        refused = v.ClientRuntime(max_retries=5)  # 375 ms of pauses, then the 429 is final
        refused.register_actor(host.actor_id, host.endpoint)
        calls = {
            "next_task": lambda: v.ActorRuntime(v.new_id().hex).next_task(0.5),
            "fetch": lambda: pytest.raises(v.VelmoraError, host.client.fetch, pending, 0.5),
            "wait": lambda: host.client.wait([pending], 1, 0.5),
            "submit to a full queue": lambda: pytest.raises(v.VelmoraError, refused.submit, host.actor_id, "m", b"", []),
        }
        state, thread = counting_thread()
        try:
            freely = counted_during(state, lambda: time.sleep(0.2))
            blocked = counted_during(state, calls[blocking_call])
        finally:
            state["stop"] = True
            thread.join()
    # With the lock held the other thread would count for one switch interval (5 ms) at the most.
    assert blocked["count"] / blocked["seconds"] > 0.1 * freely["count"] / freely["seconds"]


THREAD_COUNTS = """
import pathlib
import velmora._velmora as v

def io_threads():
    names = [p.read_text().strip() for p in pathlib.Path("/proc/self/task").glob("*/comm")]
    return names.count("velmora-io")

counts = [io_threads()]
client = v.ClientRuntime()
counts.append(io_threads())
first = v.ActorRuntime(v.new_id().hex)
counts.append(io_threads())
second = v.ActorRuntime(v.new_id().hex)
client.register_actor(second.actor_id, second.endpoint)
client.submit(second.actor_id, "m", b"", [])
counts.append(io_threads())
del first, second, client
counts.append(io_threads())
print(counts)
"""


def test_runtime_threads_start_with_the_first_actor_and_stay():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(THREAD_COUNTS)], capture_output=True, text=True,
                         timeout=60, check=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.stdout.strip() == "[0, 0, 4, 4, 4]"


def test_the_example_driver_runs():
    driver = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "driver.py")
    out = subprocess.run([sys.executable, driver, "--quick"], capture_output=True, text=True, timeout=120,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.returncode == 0, out.stderr
    assert "add(2, 3) = 5" in out.stdout and "exit code 0" in out.stdout
