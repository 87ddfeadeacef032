"""A/B comparison of two builds: the same benchmarks run against each, alternately, in one run.

    python3 bench/ab.py OLD_BUILD NEW_BUILD [--pairs 3] [--cpu-sets all,0-3] [--only "client calls"] [--busy]

OLD_BUILD and NEW_BUILD are build folders (each with its bench_* executables and python/). On a
shared, noisy machine only figures taken side by side mean anything, so each pair runs every
benchmark once against each build, back to back (which build goes first alternates from pair to
pair), and each figure is given as the new build's value over the old one's, for every pair and as
the median over the pairs. Everything is repeated for each CPU set: "all" runs unrestricted, any
other value under `taskset -c`. `--only` runs the named benchmarks alone (comma-separated names as
listed below: "client calls", "server fetch", "e2e", "blocking client"). `--busy` measures a
machine whose CPUs all have other work, as an actor's machine usually has: for the run of each CPU
set it starts one CPU-bound process per CPU of the set (unpinned for "all", each pinned to its own
CPU otherwise), and stops them after.

The figures:
- bench_client_calls (native driver and actor in one process): submit + fetch time, its ratio to a
  bare HTTP round trip, the process's CPU time per call, calls/s on 1 and on 64 threads;
- bench_server_fetch: fetches of a ready result per second, and the bare server's;
- bench_e2e.py (driver and actor host in two Python processes): sequential calls/s, their CPU
  time per call (both processes) and 90th-percentile time, the batch's calls/s, a 256 MiB fetch's GB/s, and the share of a
  CPU each process uses while idle;
- bench_blocking_client.py: a blocking client's round trip to an actor host from its own process,
  from beside a runtime, and into its own process's runtime.
A figure one build's benchmark does not print (an older bench_client_calls has no CPU line) is n/a.
"""
import argparse
import contextlib
import os
import pathlib
import re
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent


def module_python():
    """The interpreter the module is built for (>= 3.12), found as the project's scripts find it."""
    found = subprocess.run(["bash", "-c", f"source '{HERE.parent / 'tools' / 'env.sh'}'; find_python"],
                           capture_output=True, text=True)
    if found.returncode != 0:
        raise SystemExit(found.stderr.strip() or "no Python >= 3.12 found: set PYTHON")
    return found.stdout.strip()


PYTHON = module_python()
RUN_TIMEOUT_SECONDS = 900
LOWER, HIGHER = "lower", "higher"  # which way is better


def number(pattern):
    """A figure read from the output: the first group of `pattern`, as a float."""
    def read(out):
        found = re.search(pattern, out)
        return float(found.group(1).replace(",", "")) if found else None
    return read


def median_of(pattern):
    """The median of every match of `pattern` (one per round of the benchmark)."""
    def read(out):
        values = [float(v.replace(",", "")) for v in re.findall(pattern, out)]
        return statistics.median(values) if values else None
    return read


def ratio_of(top, bottom):
    def read(out):
        a, b = top(out), bottom(out)
        return a / b if a is not None and b else None
    return read


CALL_US = number(r"submit \+ fetch of a 100-byte call\s+([\d.]+)\s*us")
BARE_US = number(r"bare Beast POST round trip\s+([\d.]+)\s*us")

# (name, command for a build folder, [(figure, reader, better)])
BENCHMARKS = [
    ("client calls", lambda build, idle: [str(build / "bench_client_calls"), "1"], [
        ("submit + fetch, us", CALL_US, LOWER),
        ("bare POST round trip, us", BARE_US, LOWER),
        ("call / bare", ratio_of(CALL_US, BARE_US), LOWER),
        ("CPU per call, us", number(r"CPU time per call \(whole process\)\s+([\d.]+)\s*us"), LOWER),
        ("calls/s, 1 thread", number(r"calls per second, 1 thread\s+([\d.]+)"), HIGHER),
        ("calls/s, 64 threads", number(r"calls per second, 64 threads\s+([\d.]+)"), HIGHER),
    ]),
    ("server fetch", lambda build, idle: [str(build / "bench_server_fetch"), "2", "3"], [
        ("fetch req/s", median_of(r"fetch ([\d.]+) req/s, ratio"), HIGHER),
        ("bare server req/s", median_of(r"bare Beast ([\d.]+) req/s, fetch"), HIGHER),
    ]),
    ("e2e (Python driver and host)", lambda build, idle: [
        PYTHON, str(HERE / "bench_e2e.py"), "--native", "none", "--idle-seconds", str(idle)], [
        ("sequential calls/s", number(r"sequential submit\+fetch, 100 B:\s+([\d,]+) calls/s"), HIGHER),
        ("CPU per sequential call, us", number(r"CPU time per sequential call:\s+([\d.]+) us"), LOWER),
        ("sequential call p90, us", number(r"sequential call latency:.*p90 ([\d.]+) us"), LOWER),
        ("batch calls/s", number(r"driver threads\):\s+([\d,]+) calls/s"), HIGHER),
        ("256 MiB fetch GB/s", number(r"MiB result fetched:\s+([\d.]+) GB/s"), HIGHER),
        ("idle driver, % of a CPU", number(r"share of one CPU: driver ([\d.]+)%"), LOWER),
        ("idle actor host, % of a CPU", number(r"actor host ([\d.]+)%"), LOWER),
    ]),
    ("blocking client", lambda build, idle: [PYTHON, str(HERE / "bench_blocking_client.py")], [
        ("own process, us", number(r"from its own process\s+([\d.]+) us"), LOWER),
        ("beside a runtime, us", number(r"beside a runtime\s+([\d.]+) us"), LOWER),
        ("into its own runtime, us", number(r"into its own process's runtime\s+([\d.]+) us"), LOWER),
    ]),
]


def run(command, build, cpus):
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    prefix = [] if cpus == "all" else ["taskset", "-c", cpus]
    try:
        done = subprocess.run(prefix + command, capture_output=True, text=True, env=env, timeout=RUN_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    if done.returncode != 0:
        return None, f"exit {done.returncode}: {done.stderr.strip()[-500:]}"
    return done.stdout, None


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def chosen(only):
    """The benchmarks whose names start with one of the comma-separated names in `only` (all when empty)."""
    if not only:
        return BENCHMARKS
    names = [n.strip() for n in only.split(",") if n.strip()]
    picked = [b for b in BENCHMARKS if any(b[0].startswith(n) for n in names)]
    if not picked:
        raise SystemExit(f"no benchmark named {only!r}: " + ", ".join(b[0] for b in BENCHMARKS))
    return picked


def cpu_list(cpus):
    """The CPUs of a taskset list ("0-3,6"), or every CPU this process may use for "all"."""
    if cpus == "all":
        return sorted(os.sched_getaffinity(0))
    listed = []
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        listed.extend(range(int(first), int(last or first) + 1))
    return listed


@contextlib.contextmanager
def busy_cpus(cpus):
    """One CPU-bound process per CPU of the set while the block runs: unpinned for "all", each on
    its own CPU otherwise."""
    loop = [sys.executable, "-c", "while True: pass"]
    spinners = [subprocess.Popen(loop if cpus == "all" else ["taskset", "-c", str(cpu)] + loop)
                for cpu in cpu_list(cpus)]
    try:
        time.sleep(0.5)  # every loop running before the first figure
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
        for spinner in spinners:
            spinner.wait()


def compare(builds, benchmarks, cpus, pairs, idle_seconds):
    """{(benchmark, figure): {"old": [..], "new": [..]}} over the pairs, printing progress."""
    figures = {}
    for pair in range(pairs):
        order = ["old", "new"] if pair % 2 == 0 else ["new", "old"]
        for name, command, readers in benchmarks:
            for side in order:
                started = time.monotonic()
                out, error = run(command(builds[side], idle_seconds), builds[side], cpus)
                print(f"  [{cpus}] pair {pair + 1}, {name}, {side}: "
                      f"{error or f'{time.monotonic() - started:.0f} s'} (load {load()})", file=sys.stderr)
                for figure, read, better in readers:
                    entry = figures.setdefault((name, figure), {"old": [], "new": [], "better": better})
                    entry[side].append(read(out) if out else None)
    return figures


def fmt(value):
    return "n/a" if value is None else f"{value:.3g}" if abs(value) < 100 else f"{value:,.0f}"


def report(cpus, pairs, figures, busy):
    title = ("all CPUs" if cpus == "all" else f"taskset -c {cpus}") + (", every CPU busy" if busy else "")
    print(f"\n== {title}: {pairs} pairs; new/old for each pair, then the median ==")
    print(f"{'figure':<60} {'old':>9} {'new':>9}   {'pair ratios':<24} {'median':>7}  better")
    for (name, figure), entry in figures.items():
        old_values = [v for v in entry["old"] if v is not None]
        new_values = [v for v in entry["new"] if v is not None]
        ratios = [n / o for o, n in zip(entry["old"], entry["new"]) if o and n is not None]
        median_ratio = statistics.median(ratios) if ratios else None
        print(f"{name + ': ' + figure:<60} {fmt(statistics.median(old_values) if old_values else None):>9} "
              f"{fmt(statistics.median(new_values) if new_values else None):>9}   "
              f"{' '.join(f'{r:.2f}' for r in ratios):<24} {fmt(median_ratio) + 'x':>7}  {entry['better']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old", type=pathlib.Path, help="build folder of the old version")
    parser.add_argument("new", type=pathlib.Path, help="build folder of the new version")
    parser.add_argument("--pairs", type=int, default=3, help="runs of each benchmark against each build")
    parser.add_argument("--cpu-sets", default="all,0-3", help="comma-separated: 'all', or a taskset CPU list")
    parser.add_argument("--only", default="", help="comma-separated benchmark names to run (default: all)")
    parser.add_argument("--idle-seconds", type=float, default=10.0, help="idle span of the e2e CPU measurement")
    parser.add_argument("--busy", action="store_true", help="one CPU-bound process per CPU of each set during its run")
    args = parser.parse_args()
    builds = {"old": args.old.resolve(), "new": args.new.resolve()}
    for side, build in builds.items():
        if not (build / "bench_client_calls").exists():
            raise SystemExit(f"{side} build {build} has no bench_client_calls")
    print(f"old {builds['old']}\nnew {builds['new']}\nload average at start: {load()}")
    benchmarks = chosen(args.only)
    results = []
    for cpus in args.cpu_sets.split(","):
        with busy_cpus(cpus) if args.busy else contextlib.nullcontext():
            results.append((cpus, compare(builds, benchmarks, cpus, args.pairs, args.idle_seconds)))
    for cpus, figures in results:
        report(cpus, args.pairs, figures, args.busy)
    print(f"\nload average at end: {load()}")


if __name__ == "__main__":
    main()
