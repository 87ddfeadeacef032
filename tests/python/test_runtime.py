"""The shared runtime as the network methods reach it."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest
import velmora._velmora as v

from hosting import Host, actor_in_thread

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


def in_child(work):
    """Runs `work` in a forked child; its exit status: 0 when `work` returned, 1 when it raised."""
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
    deadline = time.monotonic() + CHILD_SECONDS
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "hung"
        time.sleep(0.01)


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


def test_a_client_inherited_through_fork_is_refused_in_the_child():
    with actor_in_thread() as parent:
        parent.client.get_text(parent.endpoint, "/health")  # a pooled connection the child must not use
        ref = parent.call("add", 1, 1)

        def use_inherited():
            calls = [lambda: parent.call("add", 1, 2), lambda: parent.client.fetch(ref, timeout_seconds=5.0),
                     lambda: parent.client.wait([ref], 1, timeout_seconds=5.0),
                     lambda: parent.client.release(ref), lambda: parent.client.get_text(parent.endpoint, "/health")]
            for call in calls:
                with pytest.raises(RuntimeError, match="^this ClientRuntime belongs to the process that created it"):
                    call()

        assert in_child(use_inherited) == 0
        assert parent.get(ref) == 2
