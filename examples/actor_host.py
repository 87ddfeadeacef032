"""An actor host: one actor served by velmora's native runtime, its methods run by a Python loop.

Run it directly (the driver example does) and it prints one line, "READY <actor id> <endpoint>",
once it accepts calls; SIGTERM or SIGINT stop it cleanly. Other programs may import `host` (or
`serve`) and `Counter` and host an actor of their own.

Calls arrive as pickles (protocol 5) whose out-of-band buffers travel as separate frames, so large
arguments and results are never copied into the pickle stream. An argument that is an `OwnerRef`
is fetched from the actor that owns its result before the method runs.
"""
import argparse
import os
import pickle
import signal
import sys
import threading
import time
import traceback

try:
    import velmora._velmora as v
except ImportError:  # run from a checkout: the module is built into build/python
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "python"))
    import velmora._velmora as v

SWEEP_INTERVAL_SECONDS = 5.0


def dumps(value):
    """A pickle body and its out-of-band buffers, as `submit` and `complete` take them."""
    buffers = []
    body = pickle.dumps(value, protocol=5, buffer_callback=buffers.append)
    return body, [b.raw() for b in buffers]


def loads(body, frames):
    return pickle.loads(body, buffers=frames)


class Counter:
    """The example actor: plain Python methods, nothing velmora-specific."""

    def __init__(self):
        self.total = 0

    def add(self, a, b):
        return a + b

    def scale(self, value, factor):
        return value * factor

    def square(self, x):
        return x * x

    def accumulate(self, x):
        self.total += x
        return self.total

    def echo(self, value):
        return value

    def blob(self, size):
        # A PickleBuffer pickles out of band: the bytes become a frame of their own and reach the
        # driver as a zero-copy Frame.
        return pickle.PickleBuffer(bytearray(size))

    def sleep(self, seconds):
        time.sleep(seconds)
        return seconds

    def fail_on_purpose(self, text):
        raise ValueError(text)


class ArgumentResolver:
    """Fetches the results that `OwnerRef` arguments name, straight from the actors that own them."""

    def __init__(self):
        self._client = None

    def resolve(self, value):
        if not isinstance(value, v.OwnerRef):
            return value
        if self._client is None:
            self._client = v.ClientRuntime()
        body, frames = self._client.fetch(value, timeout_seconds=60.0)
        return loads(body, frames)

    def arguments(self, task):
        args, kwargs = loads(task.body, task.frames)
        return [self.resolve(a) for a in args], {k: self.resolve(a) for k, a in kwargs.items()}


def run_task(runtime, actor, resolver, task):
    task_id = task.task_id.hex
    method = getattr(actor, task.method, None)
    if method is None or task.method.startswith("_"):
        runtime.fail(task_id, "NotFound", f"{type(actor).__name__} has no method {task.method!r}")
        return
    try:
        args, kwargs = resolver.arguments(task)
        # A result that cannot be pickled fails this call like an exception of the method would;
        # the loop goes on serving the next one.
        body, frames = dumps(method(*args, **kwargs))
    except Exception as error:  # the driver gets it as UserCodeError with this traceback
        runtime.fail(task_id, "UserException", f"{type(error).__name__}: {error}", traceback.format_exc())
        return
    runtime.complete(task_id, body, frames)


def serve(runtime, actor, stop):
    """The executor loop: runs calls until `stop` is set, then shuts the actor down.

    `next_task` waits with the interpreter lock released and returns at least every 0.2 s, so
    signal handlers and `stop` are seen promptly.
    """
    resolver = ArgumentResolver()
    next_sweep = time.monotonic() + SWEEP_INTERVAL_SECONDS
    while not stop.is_set():
        task = runtime.next_task(timeout_seconds=0.2)
        if task is not None:
            run_task(runtime, actor, resolver, task)
        if time.monotonic() >= next_sweep:
            runtime.sweep_expired()
            next_sweep = time.monotonic() + SWEEP_INTERVAL_SECONDS
    runtime.begin_shutdown()


def host(runtime, actor):
    """Says READY, then runs the executor loop until SIGTERM or SIGINT."""
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    print(f"READY {runtime.actor_id} {runtime.endpoint}", flush=True)
    serve(runtime, actor, stop)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--actor-id", default=None, help="32 hex digits; a fresh id by default")
    parser.add_argument("--bind", default="127.0.0.1:0")
    parser.add_argument("--max-pending-calls", type=int, default=1000)
    args = parser.parse_args()

    actor_id = args.actor_id or v.new_id().hex
    host(v.ActorRuntime(actor_id, bind=args.bind, max_pending_calls=args.max_pending_calls), Counter())


if __name__ == "__main__":
    main()
