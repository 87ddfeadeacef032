"""An actor host that runs out of file descriptors: connections wait in the listener's queue
meanwhile, the host does not spin on them, and it serves again as soon as descriptors come free."""
import os
import socket
import sys
import time

from hosting import EXAMPLES, Host
from driver import start_host, stop_host

DESCRIPTOR_LIMIT = 128
EXTRA_CONNECTIONS = 32  # beyond what the host can take: they wait in its listener's queue
MEASURE_SECONDS = 1.0
# Out of descriptors, an idle host needs next to no CPU time: its executor loop wakes five times a
# second. Trying to accept in a spin takes a whole CPU.
MOST_CPU_SECONDS = 0.25
SERVED_WITHIN_SECONDS = 10.0


def limited_host():
    """The example host with its descriptor limit lowered before the runtime starts."""
    script = os.path.join(EXAMPLES, "actor_host.py")
    lowered = (f"import resource, runpy, sys; resource.setrlimit(resource.RLIMIT_NOFILE, "
               f"({DESCRIPTOR_LIMIT}, {DESCRIPTOR_LIMIT})); sys.argv = [{script!r}]; "
               f"runpy.run_path({script!r}, run_name='__main__')")
    return start_host([sys.executable, "-c", lowered])


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def exhaust(endpoint, pid):
    """Connections until the host has no descriptor left and some more wait for one."""
    host, port = endpoint.rsplit(":", 1)
    held = []
    deadline = time.monotonic() + 30
    while open_descriptors(pid) < DESCRIPTOR_LIMIT:
        assert time.monotonic() < deadline and len(held) < 4 * DESCRIPTOR_LIMIT, "the host never ran out"
        held.append(socket.create_connection((host, int(port)), timeout=10))
        time.sleep(0.001)
    for _ in range(EXTRA_CONNECTIONS):
        held.append(socket.create_connection((host, int(port)), timeout=10))
    return held


def test_out_of_descriptors_the_host_waits_idle_and_serves_again_once_some_are_free():
    process, actor_id, endpoint = limited_host()
    held = []
    try:
        held = exhaust(endpoint, process.pid)
        time.sleep(0.2)
        before = cpu_seconds(process.pid)
        time.sleep(MEASURE_SECONDS)
        spent = cpu_seconds(process.pid) - before
        assert spent < MOST_CPU_SECONDS, f"{spent:.2f} s of CPU in {MEASURE_SECONDS} s without descriptors"

        for sock in held[:EXTRA_CONNECTIONS * 2]:
            sock.close()
        actor = Host(actor_id, endpoint)
        started = time.monotonic()
        assert actor.get(actor.call("add", 2, 3), timeout_seconds=SERVED_WITHIN_SECONDS) == 5
        assert time.monotonic() - started < SERVED_WITHIN_SECONDS
    finally:
        for sock in held:
            sock.close()
        stop_host(process)
        process.stdout.close()
