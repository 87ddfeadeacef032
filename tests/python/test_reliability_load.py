"""Many driver threads in several processes against several actor processes, with random payloads
of up to 1 MiB: every acknowledged call runs exactly once and is fetched back with exactly its own
result, and each thread's calls to an actor run in the order the thread submitted them."""
import collections
import json
import subprocess
import sys

from reliability import HERE, MiB, actor_processes, is_long, report

DRIVER_SCRIPT = HERE / "reliability_load_driver.py"
ACTORS = 4
DRIVER_PROCESSES = 4
THREADS_PER_DRIVER = 8
WINDOW = 4  # calls a thread has in flight; 32 threads x 4 stay far below the queue limit
SHORT_SECONDS, LONG_SECONDS = 3, 60


def run_drivers(actors, seconds, seed):
    config = {"threads": THREADS_PER_DRIVER, "actors": [[a.actor_id, a.endpoint] for a in actors],
              "seconds": seconds, "window": WINDOW, "seed": seed}
    drivers = [subprocess.Popen([sys.executable, str(DRIVER_SCRIPT), json.dumps({**config, "proc": p})],
                                stdout=subprocess.PIPE, text=True) for p in range(DRIVER_PROCESSES)]
    outputs = []
    for driver in drivers:
        try:
            out, _ = driver.communicate(timeout=seconds + 120)
        except subprocess.TimeoutExpired:
            for d in drivers:
                d.kill()
            raise
        assert driver.returncode == 0, f"driver {len(outputs)} failed"
        outputs.append(json.loads(out))
    return outputs


def check_run_order(actor_index, ran, summaries):
    """Each acknowledged call ran once, nothing else ran, and each thread's calls kept their order."""
    acknowledged = {(proc, int(thread), index)
                    for proc, summary in enumerate(summaries)
                    for thread, indices in summary["acknowledged"][actor_index].items() for index in indices}
    tags = [tuple(tag) for tag in ran]
    runs = collections.Counter(tags)
    assert [tag for tag, n in runs.items() if n > 1] == [], f"actor {actor_index} ran calls twice"
    assert set(tags) == acknowledged, f"actor {actor_index}: ran {len(tags)} of {len(acknowledged)} acknowledged"
    last = {}
    for proc, thread, index in tags:
        assert last.get((proc, thread), -1) < index, f"actor {actor_index} ran ({proc}, {thread}) out of order"
        last[(proc, thread)] = index


def test_every_call_gets_its_own_result_in_caller_order(request):
    seconds = LONG_SECONDS if is_long(request) else SHORT_SECONDS
    seed = 20240610
    with actor_processes(ACTORS) as actors:
        summaries = run_drivers(actors, seconds, seed)
        ran = [a.get(a.call("ran_order"), timeout_seconds=60) for a in actors]
        stats = [a.introspect() for a in actors]
        actor_peaks = [a.peak_rss() for a in actors]

    counts = sum((collections.Counter(s["counts"]) for s in summaries), collections.Counter())
    errors = sum((collections.Counter(s["errors"]) for s in summaries), collections.Counter())
    samples = {kind: texts for s in summaries for kind, texts in s["samples"].items()}
    report("load", seed=seed, seconds=seconds, calls_completed=counts["verified"],
           submitted=counts["submitted"], errors_by_kind=dict(errors), payload_mib=counts["bytes_submitted"] // MiB,
           actor_peak_rss_mib=[p // MiB for p in actor_peaks],
           driver_peak_rss_mib=[s["peak_rss"] // MiB for s in summaries])

    assert errors == {}, f"seed {seed}: {samples}"
    assert counts["submitted"] == counts["acknowledged"] == counts["verified"] > 0
    for index, order in enumerate(ran):
        check_run_order(index, order, summaries)
    for s in stats:
        assert (s["rejected_duplicate"], s["queued"], s["stuck_callers"], s["failed"]) == (0, 0, [], 0)
        # All but the ran_order call itself were released by their drivers.
        assert (s["store"]["pending"], s["store"]["ready"]) == (0, 1)
