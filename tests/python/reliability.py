"""Shared pieces of the reliability tests: actor hosts in processes of their own, their memory and
introspection, and how long a load runs (a short run by default, the full one with --long)."""
import contextlib
import json
import pathlib
import sys
import threading
import time

import velmora._velmora as v

from hosting import Host
from driver import start_host, stop_host

HERE = pathlib.Path(__file__).resolve().parent
HOST_SCRIPT = HERE / "reliability_host.py"
MiB = 1024 * 1024


def is_long(request):
    return bool(request.config.getoption("--long"))


def report(title, **figures):
    """The figures a run produced, on one line (shown with pytest -s)."""
    print(f"\n[reliability] {title}: {json.dumps(figures, sort_keys=True)}", flush=True)


def proc_status(pid, field):
    """A memory figure of /proc/<pid>/status in bytes (VmRSS now, VmHWM the peak)."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(field)


class Memory:
    """How far the address space (VmSize, VmPeak) and the peak resident size (VmHWM) of a process
    grow from now on. The address space may have peaked above its present size before, so its peak
    is counted from that earlier peak: a fault measured in gigabytes shows either way."""

    def __init__(self, pid):
        self.pid = pid
        pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")  # VmHWM starts again from VmRSS
        self.size, self.peak_size, self.rss = (proc_status(pid, field) for field in ("VmSize", "VmPeak", "VmRSS"))

    def growth(self):
        """(address space, resident size): how far each rose at its peak."""
        address_space = max(proc_status(self.pid, "VmSize") - self.size, proc_status(self.pid, "VmPeak") - self.peak_size)
        return address_space, proc_status(self.pid, "VmHWM") - self.rss


class ActorProcess(Host):
    """An actor host process running `reliability_host.py`, and a client registered with it."""

    def __init__(self, process, actor_id, endpoint, client=None):
        super().__init__(actor_id, endpoint, client)
        self.process = process

    @property
    def pid(self):
        return self.process.pid

    def rss(self):
        return proc_status(self.pid, "VmRSS")

    def peak_rss(self):
        return proc_status(self.pid, "VmHWM")

    def introspect(self):
        return json.loads(self.client.get_text(self.endpoint, "/introspect"))

    def settled_rss(self, below, within_seconds):
        """The RSS once it has dropped below `below`, or the last one seen when the time is up."""
        deadline = time.monotonic() + within_seconds
        while (rss := self.rss()) >= below and time.monotonic() < deadline:
            time.sleep(0.1)
        return rss


@contextlib.contextmanager
def actor_process(client=None, **options):
    """One actor host process; `options` are its command-line flags (max_pending_calls=8 gives
    --max-pending-calls 8). Stopped with SIGTERM unless the test killed it already."""
    flags = [part for name, value in options.items() for part in (f"--{name.replace('_', '-')}", str(value))]
    process, actor_id, endpoint = start_host([sys.executable, str(HOST_SCRIPT), *flags])
    try:
        yield ActorProcess(process, actor_id, endpoint, client)
    finally:
        if process.poll() is None:
            stop_host(process)
        process.stdout.close()


@contextlib.contextmanager
def actor_processes(count, **options):
    with contextlib.ExitStack() as stack:
        yield [stack.enter_context(actor_process(**options)) for _ in range(count)]


class SteadyCalls(threading.Thread):
    """Calls on an actor one after another until stopped, each checked."""

    def __init__(self, actor):
        super().__init__(daemon=True)
        self.actor, self.stop, self.done, self.failures = actor, threading.Event(), 0, []

    def run(self):
        while not self.stop.is_set():
            try:
                ref = self.actor.call("echo", self.done)
                assert self.actor.get(ref, timeout_seconds=10) == self.done
                self.actor.client.release(ref)
                self.done += 1
            except (v.VelmoraError, AssertionError) as error:
                self.failures.append(repr(error))
                self.stop.wait(0.05)
