"""Actor hosts for the end-to-end tests: the example host's executor loop in a thread of this
process, the example host script as a separate process, and a bare ActorRuntime driven by hand.
Every wait here is bounded."""
import contextlib
import pathlib
import sys
import threading

import velmora._velmora as v

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
from actor_host import Counter, loads, serve  # noqa: E402
from driver import Actor, start_host, stop_host  # noqa: E402


class Host(Actor):
    """Calls on one actor (`call`, `get`) through a client registered with it."""

    def __init__(self, actor_id, endpoint, client=None):
        super().__init__(client or v.ClientRuntime(), actor_id)
        self.endpoint = endpoint
        self.client.register_actor(actor_id, endpoint)


def served_actor(**options):
    """The example actor's runtime, its executor loop started on a thread of this process, and the
    event that stops that loop: (runtime, executor thread, stop)."""
    runtime = v.ActorRuntime(v.new_id().hex, **options)
    stop = threading.Event()
    executor = threading.Thread(target=serve, args=(runtime, Counter(), stop), daemon=True)
    executor.start()
    return runtime, executor, stop


@contextlib.contextmanager
def actor_in_thread(**options):
    """The example actor, its executor loop on a thread of this process."""
    runtime, executor, stop = served_actor(**options)
    try:
        yield Host(runtime.actor_id, runtime.endpoint)
    finally:
        stop.set()
        executor.join(timeout=10)
        assert not executor.is_alive()


@contextlib.contextmanager
def actor_in_process():
    """The example host script as a child process; stopped with SIGTERM, which must end it cleanly."""
    host, actor_id, endpoint = start_host()
    try:
        yield Host(actor_id, endpoint)
    finally:
        code = stop_host(host)
        host.stdout.close()
    assert code == 0


@contextlib.contextmanager
def manual_actor(**options):
    """A bare ActorRuntime whose calls the test hands out and finishes itself, and a client."""
    runtime = v.ActorRuntime(v.new_id().hex, **options)
    try:
        yield runtime, Host(runtime.actor_id, runtime.endpoint)
    finally:
        runtime.begin_shutdown()


def next_task(runtime):
    """The next call, which must arrive within a few seconds."""
    task = runtime.next_task(timeout_seconds=5.0)
    assert task is not None, "no call arrived"
    return task
