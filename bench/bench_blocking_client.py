"""A blocking HTTP client's round trip to an actor host, from three places.

    PYTHONPATH=build/python python3 bench/bench_blocking_client.py [--requests 5000]

The client sends keep-alive `GET /health` on one connection, one request at a time, over plain
blocking sockets (no velmora code on its side), and the median round trip is printed in
microseconds, each measured from:
- its own process: a process with no velmora runtime, against the example actor host;
- beside a runtime: a thread of a process whose runtime serves an actor of its own (an idle
  executor loop waiting in next_task), against the example actor host in the other process, as
  user code in an actor host doing blocking I/O would;
- into its own process: that thread against the actor served by its own process, as the native
  benchmark's bare POST does.
"""
import argparse
import os
import pathlib
import socket
import statistics
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
from actor_host import v  # noqa: E402  (finds the module in build/python when run from a checkout)
from driver import start_host, stop_host  # noqa: E402

READ_CHUNK = 65536
WARM_UP_REQUESTS = 500


def read_reply(sock, pending):
    """One whole reply (head and Content-Length body) from `sock`; returns the bytes past it."""
    while b"\r\n\r\n" not in pending:
        pending += recv_some(sock)
    head, _, rest = pending.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        rest += recv_some(sock)
    return rest[length:]


def recv_some(sock):
    data = sock.recv(READ_CHUNK)
    if not data:
        raise SystemExit("the actor host closed the connection")
    return data


def round_trips(endpoint, requests):
    """Microseconds of each of `requests` round trips on one kept-alive connection."""
    host, port = endpoint.rsplit(":", 1)
    request = f"GET /health HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
    with socket.create_connection((host, int(port)), timeout=10) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""
        times = []
        for i in range(WARM_UP_REQUESTS + requests):
            start = time.perf_counter_ns()
            sock.sendall(request)
            pending = read_reply(sock, pending)
            if i >= WARM_UP_REQUESTS:
                times.append((time.perf_counter_ns() - start) / 1000)
    return times


def median_us(endpoint, requests):
    return statistics.median(round_trips(endpoint, requests))


def on_a_thread(work):
    """`work()` run on a thread of this process (not the one serving the actor), its result returned."""
    result = []
    thread = threading.Thread(target=lambda: result.append(work()))
    thread.start()
    thread.join()
    return result[0]


def serve_idle_actor():
    """An actor of this process's own, with an executor loop that waits for calls that never come."""
    runtime = v.ActorRuntime(v.new_id().hex)
    stop = threading.Event()

    def loop():
        while not stop.is_set():
            runtime.next_task(timeout_seconds=0.2)
        runtime.begin_shutdown()

    executor = threading.Thread(target=loop, daemon=True)
    executor.start()
    return runtime, stop, executor


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=5000, help="round trips measured in each place")
    args = parser.parse_args()
    host, _, endpoint = start_host()
    try:
        # First, while this process has no runtime: it is built by the actor served below.
        own = median_us(endpoint, args.requests)
        runtime, stop, executor = serve_idle_actor()
        beside = on_a_thread(lambda: median_us(endpoint, args.requests))
        into_own = on_a_thread(lambda: median_us(runtime.endpoint, args.requests))
        stop.set()
        executor.join()
    finally:
        stop_host(host)
    print(f"blocking GET /health round trip, median of {args.requests:,} (CPUs: {len(os.sched_getaffinity(0))}):")
    print(f"  from its own process            {own:8.1f} us")
    print(f"  beside a runtime                {beside:8.1f} us")
    print(f"  into its own process's runtime  {into_own:8.1f} us")


if __name__ == "__main__":
    main()
