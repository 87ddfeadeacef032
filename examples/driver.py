"""A driver: starts the example actor host as a subprocess, calls it, and says what it did.

    PYTHONPATH=build/python python3 examples/driver.py   (or: bash tools/run.sh)

It submits calls and fetches their results, hands one result to a later call as an `OwnerRef`
(the actor fetches it from its owner; the value never passes through the driver), waits on a
batch, fetches a large result as a zero-copy `Frame`, shows a remote failure with its traceback,
releases what it no longer needs, and finally stops the host with SIGTERM.
"""
import argparse
import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from actor_host import dumps, loads, v  # noqa: E402  (same module search as the host)

HOST_START_TIMEOUT_SECONDS = 30.0
BATCH = 2000
BLOB_BYTES = 64 * 1024 * 1024
QUICK_BATCH = 100  # --quick: the same steps with less data, for the test suite
QUICK_BLOB_BYTES = 1024 * 1024


def start_host(command=None):
    """The host process and its (actor id, endpoint), read from its READY line. `command` runs
    another host that announces itself the same way; by default the example's."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "actor_host.py")
    host = subprocess.Popen(command or [sys.executable, script], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([host.stdout], [], [], HOST_START_TIMEOUT_SECONDS)
    line = host.stdout.readline() if ready else ""
    if not line.startswith("READY "):
        host.kill()
        raise SystemExit(f"the actor host did not start (said {line!r})")
    _, actor_id, endpoint = line.split()
    return host, actor_id, endpoint


def stop_host(host):
    host.terminate()
    try:
        return host.wait(timeout=10)
    except subprocess.TimeoutExpired:
        host.kill()
        return host.wait()


class Actor:
    """Calls on one actor: `call` submits and returns an OwnerRef, `get` fetches and unpickles."""

    def __init__(self, client, actor_id):
        self.client = client
        self.actor_id = actor_id

    def call(self, method, *args, **kwargs):
        body, frames = dumps((args, kwargs))
        return self.client.submit(self.actor_id, method, body, frames)

    def get(self, ref, timeout_seconds=60.0):
        body, frames = self.client.fetch(ref, timeout_seconds=timeout_seconds)
        return loads(body, frames)


def rate(count, seconds):
    return f"{count / seconds:,.0f}/s" if seconds > 0 else "n/a"


def run(actor, batch, blob_bytes):
    client = actor.client
    total = actor.call("add", 2, 3)
    print(f"add(2, 3) = {actor.get(total)}   [{total!r}]")

    scaled = actor.call("scale", total, 10)  # the actor resolves the reference at its owner
    print(f"scale(<ref to add's result>, 10) = {actor.get(scaled)}")

    started = time.perf_counter()
    for i in range(200):
        actor.get(actor.call("echo", i))
    sequential = time.perf_counter() - started
    print(f"200 sequential submit+fetch round trips: {sequential * 1e3:.1f} ms ({rate(200, sequential)})")

    started = time.perf_counter()
    refs = [actor.call("square", i) for i in range(batch)]
    ready, not_ready = client.wait(refs, len(refs), timeout_seconds=60.0)
    waited = time.perf_counter() - started
    squares = sum(actor.get(r) for r in ready)
    print(f"{batch} calls submitted then one wait: {len(ready)} ready, {len(not_ready)} not ready, "
          f"{waited * 1e3:.1f} ms ({rate(batch, waited)}); sum of squares {squares}")

    blob_ref = actor.call("blob", blob_bytes)
    client.wait([blob_ref], 1, timeout_seconds=60.0)
    started = time.perf_counter()
    blob = actor.get(blob_ref)
    fetched = time.perf_counter() - started
    print(f"fetched a {len(blob) / 2**20:.0f} MiB result as {type(blob).__name__} (no copy) in "
          f"{fetched * 1e3:.1f} ms ({len(blob) / fetched / 1e9:.2f} GB/s)")

    try:
        actor.get(actor.call("fail_on_purpose", "as planned"))
    except v.UserCodeError as error:
        last_line = error.remote_traceback.strip().splitlines()[-1]
        print(f"remote failure: {type(error).__name__} kind={error.kind}; remote traceback ends {last_line!r}")

    for ref in [total, scaled, blob_ref, *refs]:
        client.release(ref)
    try:
        actor.get(total)
    except v.ObjectLost as error:
        print(f"after release: {type(error).__name__}: {error}")

    for peer, counters in client.transport_stats().items():
        print(f"transport to {peer}: " + ", ".join(f"{k}={n}" for k, n in counters.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller batch and result")
    quick = parser.parse_args().quick
    host, actor_id, endpoint = start_host()
    print(f"actor host {actor_id} listening on {endpoint} (pid {host.pid})")
    try:
        client = v.ClientRuntime()
        client.register_actor(actor_id, endpoint)
        run(Actor(client, actor_id), QUICK_BATCH if quick else BATCH, QUICK_BLOB_BYTES if quick else BLOB_BYTES)
    finally:
        code = stop_host(host)
        print(f"actor host stopped by SIGTERM, exit code {code}")


if __name__ == "__main__":
    main()
