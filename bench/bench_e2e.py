"""End-to-end figures: a Python driver and a Python actor host in two processes on loopback.

    PYTHONPATH=build/python python3 bench/bench_e2e.py

The actor's executor returns its argument (the body and frames it was given, shared, not copied).
Measured, each with its target:
- sequential submit + fetch of a 100-byte call, in calls/s, and its ratio to the native client's
  sequential figure (build/bench_client_calls, when it exists) measured in the same run: >= 0.5x;
  with the CPU time each call costs the driver and the actor host together, and one call's median
  and 90th-percentile time;
- 10 000 calls submitted, then one wait for all, then all fetched, in calls/s: >= 3x sequential;
- one 256 MiB result fetched, in GB/s, against raw loopback TCP in the same run: >= 0.5x; and the
  driver's peak memory above idle during that fetch: < 1.3x the result size;
- with --idle-seconds, the CPU the driver and the actor host use while neither has calls: < 1%.
"""
import argparse
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
from actor_host import v  # noqa: E402  (finds the module in build/python when run from a checkout)
from driver import start_host  # noqa: E402

MIB = 1024 * 1024
SMALL_BODY = b"x" * 100
SEND_CHUNK = 4 * MIB


# --- the two helper processes ---

def serve_actor():
    """The actor host: hands every call's body and frames straight back; "blob" makes a result of
    the size its body names (made once, then shared by every call that asks for it)."""
    runtime = v.ActorRuntime(v.new_id().hex, max_pending_calls=100_000)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    print(f"READY {runtime.actor_id} {runtime.endpoint}", flush=True)
    blobs = {}
    while not stopping:
        task = runtime.next_task(timeout_seconds=0.2)
        if task is None:
            continue
        if task.method == "blob":
            size = int(task.body.to_bytes())
            blob = blobs.setdefault(size, v.Frame(bytes(size)))
            runtime.complete(task.task_id.hex, blob, [])
        else:
            runtime.complete(task.task_id.hex, task.body, task.frames)
    runtime.begin_shutdown()


def send_raw(port, size):
    """The raw TCP baseline's sender: `size` bytes as fast as the socket takes them."""
    chunk = bytes(min(size, SEND_CHUNK))
    with socket.create_connection(("127.0.0.1", port)) as s:
        left = size
        while left:
            n = min(left, len(chunk))
            s.sendall(memoryview(chunk)[:n])
            left -= n


# --- measurements ---

def cpu_seconds(pid):
    """User and system time of a process so far (this one's from the interpreter, finer)."""
    if pid == os.getpid():
        return time.process_time()
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sequential(client, actor_id, seconds, host_pid):
    """Calls per second, the CPU seconds each call cost the driver and the host together, and the
    median and 90th percentile of one call's time, in seconds."""
    for _ in range(200):  # warm the pool and both processes
        client.fetch(client.submit(actor_id, "echo", SMALL_BODY, []))
    pids = (os.getpid(), host_pid)
    cpu_before = sum(cpu_seconds(pid) for pid in pids)
    clock = time.perf_counter
    latencies, started = [], clock()
    while clock() - started < seconds:
        for _ in range(100):
            before = clock()
            client.fetch(client.submit(actor_id, "echo", SMALL_BODY, []))
            latencies.append(clock() - before)
    elapsed = clock() - started
    calls = len(latencies)
    latencies.sort()
    percentile = lambda p: latencies[min(calls - 1, int(p * calls))]
    return (calls / elapsed, (sum(cpu_seconds(pid) for pid in pids) - cpu_before) / calls,
            percentile(0.5), percentile(0.9))


def idle_cpu(host_pid, seconds):
    """Share of one CPU that the driver (this process) and the host each use over `seconds` without calls."""
    pids = (os.getpid(), host_pid)
    before = [cpu_seconds(pid) for pid in pids]
    time.sleep(seconds)
    return [(cpu_seconds(pid) - b) / seconds for pid, b in zip(pids, before)]


def in_threads(threads, items, work):
    """Runs work(item) for every item, split into `threads` contiguous slices each on its own thread
    (the calls release the GIL while they wait on the network); returns the results in order."""
    size = -(-len(items) // threads)
    slices = [items[i:i + size] for i in range(0, len(items), size)]
    results = [None] * len(slices)

    def run(index):
        results[index] = [work(item) for item in slices[index]]

    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(slices))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return [result for part in results for result in part]


def batch(client, actor_id, calls, threads):
    started = time.perf_counter()
    refs = in_threads(threads, range(calls), lambda _: client.submit(actor_id, "echo", SMALL_BODY, []))
    submitted = time.perf_counter()
    ready, not_ready = client.wait(refs, len(refs), timeout_seconds=300)
    waited = time.perf_counter()
    in_threads(threads, refs, client.fetch)
    fetched = time.perf_counter()
    if not_ready:
        raise SystemExit(f"{len(not_ready)} of {calls} calls did not settle")
    in_threads(threads, refs, client.release)
    return {"calls_per_second": calls / (fetched - started), "submit_seconds": submitted - started,
            "wait_seconds": waited - submitted, "fetch_seconds": fetched - waited}


def memory_kib(field):
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise SystemExit(f"no {field} in /proc/self/status")


def large_fetch(client, actor_id, size):
    ref = client.submit(actor_id, "blob", str(size).encode(), [])
    client.wait([ref], 1, timeout_seconds=300)  # made before the clock starts
    idle_kib = memory_kib("VmRSS")
    pathlib.Path("/proc/self/clear_refs").write_text("5")  # restart the peak from here
    started = time.perf_counter()
    body, frames = client.fetch(ref, timeout_seconds=300)
    seconds = time.perf_counter() - started
    peak_kib = memory_kib("VmHWM")
    if len(body) != size:
        raise SystemExit(f"fetched {len(body)} bytes, expected {size}")
    del body, frames
    client.release(ref)
    return {"gb_per_second": size / seconds / 1e9, "seconds": seconds,
            "peak_above_idle_bytes": (peak_kib - idle_kib) * 1024}


def raw_tcp(size):
    buffer = bytearray(size)
    buffer[::4096] = b"\1" * len(range(0, size, 4096))  # touch every page before the clock starts
    view = memoryview(buffer)
    with socket.create_server(("127.0.0.1", 0)) as server:
        sender = subprocess.Popen([sys.executable, __file__, "--send-raw", str(server.getsockname()[1]), str(size)])
        conn, _ = server.accept()
        with conn:
            started, received = time.perf_counter(), 0
            while received < size:
                n = conn.recv_into(view[received:])
                if n == 0:
                    raise SystemExit("the raw sender stopped early")
                received += n
            seconds = time.perf_counter() - started
        sender.wait(timeout=60)
    return size / seconds / 1e9


def native_sequential(binary):
    """The native client's sequential submit + fetch of a 100-byte call, in calls/s, from the client's
    own benchmark (build/bench_client_calls), or None when it has not been built."""
    if not binary.exists():
        return None
    out = subprocess.run([str(binary), "1"], capture_output=True, text=True, timeout=600)
    found = re.search(r"submit \+ fetch of a 100-byte call\s+([\d.]+)\s*us", out.stdout)
    return 1e6 / float(found.group(1)) if out.returncode == 0 and found else None


def verdict(value, target, higher_is_better=True):
    if value is None:
        return "n/a"
    met = value >= target if higher_is_better else value < target
    return "meets" if met else "BELOW TARGET" if higher_is_better else "ABOVE TARGET"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=10_000, help="calls in the batch")
    parser.add_argument("--threads", type=int, default=8, help="driver threads that submit and fetch the batch")
    parser.add_argument("--result-mib", type=int, default=256, help="size of the large result")
    parser.add_argument("--seconds", type=float, default=3.0, help="duration of the sequential run")
    parser.add_argument("--native", type=pathlib.Path, default=ROOT / "build" / "bench_client_calls",
                        help="the native client benchmark to compare with ('none': skip it)")
    parser.add_argument("--idle-seconds", type=float, default=0.0,
                        help="also measure the CPU both processes use this long without calls")
    parser.add_argument("--serve-actor", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--send-raw", nargs=2, type=int, metavar=("PORT", "BYTES"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve_actor:
        return serve_actor()
    if args.send_raw:
        return send_raw(*args.send_raw)

    actor, actor_id, endpoint = start_host([sys.executable, __file__, "--serve-actor"])
    try:
        client = v.ClientRuntime()
        client.register_actor(actor_id, endpoint)
        seq, cpu_per_call, p50, p90 = sequential(client, actor_id, args.seconds, actor.pid)
        many = batch(client, actor_id, args.calls, args.threads)
        large = large_fetch(client, actor_id, args.result_mib * MIB)
        idle = idle_cpu(actor.pid, args.idle_seconds) if args.idle_seconds > 0 else None
    finally:
        actor.terminate()
        actor.wait(timeout=30)
    raw = raw_tcp(args.result_mib * MIB)
    native = native_sequential(args.native) if str(args.native) != "none" else None

    size = args.result_mib * MIB
    ratio_native = seq / native if native else None
    ratio_batch = many["calls_per_second"] / seq
    ratio_raw = large["gb_per_second"] / raw
    ratio_rss = large["peak_above_idle_bytes"] / size
    print(f"sequential submit+fetch, 100 B:   {seq:10,.0f} calls/s"
          + (f"   native {native:,.0f} calls/s, ratio {ratio_native:.2f}x (target >= 0.5x: "
             f"{verdict(ratio_native, 0.5)})" if native else "   native figure: n/a (no build/bench_client_calls)"))
    print(f"CPU time per sequential call:     {cpu_per_call * 1e6:10.1f} us (driver and actor host together)")
    print(f"sequential call latency:          p50 {p50 * 1e6:.1f} us, p90 {p90 * 1e6:.1f} us")
    print(f"{args.calls} submitted, one wait, fetched ({args.threads} driver threads): "
          f"{many['calls_per_second']:10,.0f} calls/s   "
          f"{ratio_batch:.2f}x sequential (target >= 3x: {verdict(ratio_batch, 3.0)}); "
          f"submit {many['submit_seconds']:.3f} s, wait {many['wait_seconds']:.3f} s, "
          f"fetch {many['fetch_seconds']:.3f} s")
    print(f"{args.result_mib} MiB result fetched:         {large['gb_per_second']:10.2f} GB/s   raw loopback TCP "
          f"{raw:.2f} GB/s, ratio {ratio_raw:.2f}x (target >= 0.5x: {verdict(ratio_raw, 0.5)})")
    print(f"driver peak RSS above idle:       {large['peak_above_idle_bytes'] / MIB:10.0f} MiB      "
          f"{ratio_rss:.2f}x the result (target < 1.3x: {verdict(ratio_rss, 1.3, higher_is_better=False)})")
    if idle:
        print(f"idle for {args.idle_seconds:g} s, share of one CPU: driver {idle[0]:.2%}, actor host {idle[1]:.2%} "
              f"(target < 1%: {verdict(max(idle), 0.01, higher_is_better=False)})")


if __name__ == "__main__":
    main()
