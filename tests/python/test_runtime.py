"""The shared runtime as the network methods reach it."""
import gc
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time
from collections import Counter

import pytest
import velmora._velmora as v

from hosting import Host, actor_in_thread, manual_actor, next_task, served_actor
from actor_host import dumps, loads  # noqa: E402  (found through the path hosting sets)

FAILED_BUILD = textwrap.dedent("""
    import resource
    import velmora._velmora as v

    client = v.ClientRuntime()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)

    def attempt():
        try:
            client.get_text("127.0.0.1:1", "/health")
        except RuntimeError as e:
            print(e)

    resource.setrlimit(resource.RLIMIT_NOFILE, (0, hard))  # no descriptor for the I/O driver
    attempt()
    attempt()
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))  # a second build would now succeed
    attempt()
""")


def test_a_failed_build_is_reported_the_same_way_every_time():
    # In a fresh process: other tests of this run start the runtime.
    run = subprocess.run([sys.executable, "-c", FAILED_BUILD], capture_output=True, text=True, timeout=60,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["failed to start the velmora runtime: Too many open files (os error 24)"] * 3


CHILD_SECONDS = 30.0


def in_child(work, seconds=CHILD_SECONDS):
    """Runs `work` in a forked child; its exit status: 0 when `work` returned, 1 when it raised,
    "hung" when it had not ended after `seconds` (it is killed then)."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            work()
            code = 0
        except BaseException as error:
            print(f"in the forked child: {type(error).__name__}: {error}", file=sys.stderr, flush=True)
        finally:
            os._exit(code)
    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "hung"
        time.sleep(0.002)


def test_a_forked_child_calls_an_actor_with_a_runtime_of_its_own():
    with actor_in_thread() as parent:
        assert parent.get(parent.call("add", 2, 3)) == 5  # the runtime runs before the fork

        def call_from_child():
            child = Host(parent.actor_id, parent.endpoint, v.ClientRuntime(request_timeout_seconds=10.0))
            for i in range(3):
                assert child.get(child.call("add", i, 1), timeout_seconds=10.0) == i + 1

        assert [in_child(call_from_child) for _ in range(3)] == [0, 0, 0]
        assert parent.get(parent.call("add", 4, 5)) == 9


def test_a_forked_child_draws_ids_apart_from_its_parent():
    v.new_id()
    read_end, write_end = os.pipe()
    assert in_child(lambda: os.write(write_end, v.new_id().hex.encode())) == 0
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        from_child = pipe.read()
    assert from_child != v.new_id().hex


INHERITED_CLIENT = "this ClientRuntime belongs to the process that created it: a forked child must create its own"

# Everything of a client but its caller id: its registry, counters, call numbering and pooled
# connections, which its parent's threads may be using, under their mutexes, as the child forks.
CLIENT_USES = {
    "submit": lambda host, ref: host.call("add", 1, 2),
    "fetch": lambda host, ref: host.client.fetch(ref, timeout_seconds=5.0),
    "wait": lambda host, ref: host.client.wait([ref], 1, timeout_seconds=5.0),
    "release": lambda host, ref: host.client.release(ref),
    "get_text": lambda host, ref: host.client.get_text(host.endpoint, "/health"),
    "transport_stats": lambda host, ref: host.client.transport_stats(),
    "endpoint_of": lambda host, ref: host.client.endpoint_of(host.actor_id),
    "register_actor": lambda host, ref: host.client.register_actor(host.actor_id, host.endpoint),
    "forget_actor": lambda host, ref: host.client.forget_actor(host.actor_id),
}


def refuses_every_use(host, ref, caller_id):
    for name, use in CLIENT_USES.items():
        with pytest.raises(RuntimeError) as refused:
            use(host, ref)
        assert str(refused.value) == INHERITED_CLIENT, name
    assert host.client.caller_id == caller_id


def test_a_client_inherited_through_fork_is_refused_in_the_child():
    with actor_in_thread() as parent:
        parent.client.get_text(parent.endpoint, "/health")  # a pooled connection the child must not use
        ref = parent.call("add", 1, 1)
        caller_id = parent.client.caller_id
        assert in_child(lambda: refuses_every_use(parent, ref, caller_id)) == 0
        assert parent.get(ref) == 2


FORKS_WHILE_BUSY = 300


def test_a_client_is_refused_in_children_forked_while_its_parents_threads_use_it():
    # Forked at any moment, a child must find no lock of the client held: a call's threads hold the
    # registry's and the counters' with the interpreter lock released.
    with actor_in_thread() as parent:
        ref = parent.call("add", 1, 1)
        caller_id = parent.client.caller_id
        uses = [parent.client.transport_stats, lambda: parent.client.endpoint_of(parent.actor_id),
                lambda: parent.client.register_actor(parent.actor_id, parent.endpoint),
                lambda: parent.get(parent.call("add", 2, 3), timeout_seconds=10.0)]
        stop = threading.Event()
        errors = []

        def repeat(use):
            try:
                while not stop.is_set():
                    use()
            except BaseException as error:
                errors.append(error)

        threads = [threading.Thread(target=repeat, args=(use,), daemon=True) for use in uses]
        for thread in threads:
            thread.start()
        try:
            outcomes = Counter(in_child(lambda: refuses_every_use(parent, ref, caller_id), seconds=5.0)
                               for _ in range(FORKS_WHILE_BUSY))
        finally:
            stop.set()
            for thread in threads:
                thread.join(timeout=10)
        assert outcomes == {0: FORKS_WHILE_BUSY}, "exit statuses of the children (\"hung\": killed)"
        assert not errors and not any(thread.is_alive() for thread in threads)
        assert parent.get(ref) == 2


INHERITED_ACTOR = "this ActorRuntime belongs to the process that created it: a forked child must create its own"

# Everything of an actor that reaches its queue, store, listener or waiters.
ACTOR_USES = {
    "next_task": lambda actor, task_id: actor.next_task(timeout_seconds=1.0),
    "complete": lambda actor, task_id: actor.complete(task_id, b"", []),
    "fail": lambda actor, task_id: actor.fail(task_id, "Internal", "failed in the child"),
    "begin_shutdown": lambda actor, task_id: actor.begin_shutdown(),
    "sweep_expired": lambda actor, task_id: actor.sweep_expired(),
    "introspect": lambda actor, task_id: actor.introspect(),
    "shutting_down": lambda actor, task_id: actor.shutting_down,
}


def listening_inode(endpoint):
    """The inode of the IPv4 socket listening at `endpoint`, from the system's socket table."""
    host, port = endpoint.rsplit(":", 1)
    local = "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), "little"), int(port))
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "0A":  # 0A: listening
                return int(fields[9])
    raise AssertionError(f"nothing listens at {endpoint}")


def sockets_at(endpoint):
    """The inodes of the IPv4 sockets with `endpoint` at either end: its listener and both ends of
    every connection to it."""
    host, port = endpoint.rsplit(":", 1)
    address = "%08X:%04X" % (int.from_bytes(socket.inet_aton(host), "little"), int(port))
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return {f"socket:[{row[9]}]" for row in rows if address in (row[1], row[2]) and row[9] != "0"}


def open_sockets():
    links = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            links.add(os.readlink(f"/proc/self/fd/{fd}"))
        except OSError:
            pass  # the listing's own descriptor, gone by now
    return {link for link in links if link.startswith("socket:")}


@pytest.mark.parametrize("use", ACTOR_USES.values(), ids=ACTOR_USES.keys())
def test_an_actor_inherited_through_fork_is_refused_in_the_child(use):
    with manual_actor() as (actor, host):
        ref = host.call("echo", 7)  # acknowledged and queued in the parent
        listener = f"socket:[{listening_inode(actor.endpoint)}]"
        assert listener in open_sockets()

        def use_inherited():
            with pytest.raises(RuntimeError) as refused:
                use(actor, ref.task_id)
            assert str(refused.value) == INHERITED_ACTOR
            assert (actor.actor_id, actor.endpoint) == (host.actor_id, host.endpoint)
            assert listener not in open_sockets()

        assert in_child(use_inherited) == 0
        task = next_task(actor)
        assert task.task_id.hex == ref.task_id
        actor.complete(task.task_id.hex, *dumps(loads(task.body, task.frames)))
        assert host.get(ref, timeout_seconds=10.0) == ((7,), {})
        assert actor.next_task(timeout_seconds=0.2) is None, "the call was handed out twice"
        assert v.ClientRuntime().get_text(actor.endpoint, "/health")  # the parent's listener still accepts


def test_a_forked_child_holds_none_of_the_sockets_of_its_parents_actor_and_client():
    with actor_in_thread() as parent:
        assert parent.get(parent.call("add", 1, 1)) == 2  # a pooled connection, accepted by the actor
        parents = sockets_at(parent.endpoint) & open_sockets()
        assert len(parents) == 3, "the listener and both ends of the connection"

        def holds_none():
            assert open_sockets() & parents == set()

        assert in_child(holds_none) == 0
        assert parent.get(parent.call("add", 2, 2)) == 4


def fill_pool(host):
    """Enough calls waited on at once that the client pools every connection it may keep."""
    refs = [host.call("add", i, i) for i in range(8)]
    ready, _ = host.client.wait(refs, len(refs), timeout_seconds=10.0)
    assert len(ready) == len(refs)


def test_a_forked_child_that_drops_what_it_inherited_keeps_its_own_actor_and_client():
    runtime, executor, stop = served_actor()
    inherited = {"runtime": runtime, "executor": executor,
                 "hosts": [Host(runtime.actor_id, runtime.endpoint) for _ in range(2)]}
    del runtime, executor
    for filled in inherited["hosts"]:
        fill_pool(filled)  # full pools, and as many connections open at the actor
    del filled

    def drop_inherited_and_serve():
        own, _, _ = served_actor()
        old = Host(own.actor_id, own.endpoint, v.ClientRuntime(request_timeout_seconds=10.0))
        fill_pool(old)  # the child's sockets take numbers its closed copies of the parent's left free
        listener = f"socket:[{listening_inode(own.endpoint)}]"
        mine = open_sockets()
        assert listener in mine
        inherited.clear()
        gc.collect()
        assert open_sockets() >= mine, f"the child lost sockets of its own: {mine - open_sockets()}"
        new = Host(own.actor_id, own.endpoint, v.ClientRuntime(request_timeout_seconds=10.0))
        for host in (old, new):
            assert host.get(host.call("add", 2, 3), timeout_seconds=10.0) == 5
        assert open_sockets() >= mine

    try:
        assert [in_child(drop_inherited_and_serve) for _ in range(3)] == [0, 0, 0]
        for host in inherited["hosts"]:
            assert host.get(host.call("add", 4, 5), timeout_seconds=10.0) == 9
        fill_pool(Host(inherited["runtime"].actor_id, inherited["runtime"].endpoint))
    finally:
        stop.set()
        inherited["executor"].join(timeout=10)
