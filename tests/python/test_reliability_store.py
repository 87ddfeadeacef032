"""A result store with a tiny byte budget under load: a fetch gets exactly its own result or, once
that result was evicted, ObjectLost, never another payload; and the byte total the actor reports
never exceeds the budget except by the one result just stored."""
import collections
import random
import threading
import time

import velmora._velmora as v

from reliability import actor_process, is_long, report
from reliability_host import pattern

BUDGET = 256 * 1024
LARGEST_RESULT = 2 * BUDGET  # some results do not fit the budget on their own
RESULT_OVERHEAD = 1024  # the pickled tag travels beside the payload
THREADS, WINDOW = 8, 6
SHORT_SECONDS, LONG_SECONDS = 2, 30


def result_size(rng):
    return min(LARGEST_RESULT, int(2 ** rng.uniform(6, 19.01)))


class Budget(threading.Thread):
    """Samples the actor's store figures while the load runs."""

    def __init__(self, actor):
        super().__init__(daemon=True)
        self.actor, self.stop = actor, threading.Event()
        self.samples, self.over_budget, self.most, self.faults = 0, 0, 0, []

    def run(self):
        while not self.stop.is_set():
            store = self.actor.introspect()["store"]
            self.samples += 1
            self.most = max(self.most, store["bytes"])
            if store["bytes"] > BUDGET:
                self.over_budget += 1
                # Over budget only while the result just stored is the one finished result left.
                if store["ready"] + store["failed"] != 1 or store["bytes"] > LARGEST_RESULT + RESULT_OVERHEAD:
                    self.faults.append(store)


def lost_text(ref):
    return f"[ObjectLost] result {ref.task_id} was evicted or expired; raise max_bytes/ttl or fetch sooner"


def load(actor, seconds, thread):
    rng = random.Random(thread)
    outcomes = collections.Counter()
    wrong = []
    deadline = time.monotonic() + seconds
    index = 0
    while time.monotonic() < deadline:
        window = []
        for _ in range(WINDOW):
            tag, size = (thread, index), result_size(rng)
            index += 1
            window.append((actor.call("filled", tag, size), tag, size))
        rng.shuffle(window)
        for ref, tag, size in window:
            try:
                got_tag, payload = actor.get(ref, timeout_seconds=30)
            except v.VelmoraError as error:
                if type(error) is v.ObjectLost and str(error) == lost_text(ref):
                    outcomes["lost"] += 1
                else:
                    wrong.append((tag, repr(error)))
                continue
            if got_tag != tag or memoryview(payload) != pattern(tag, size):
                wrong.append((tag, got_tag, size, len(payload)))
            else:
                outcomes["verified"] += 1
            actor.client.release(ref)
    return outcomes, wrong


def test_evicted_results_are_lost_never_wrong(request):
    seconds = LONG_SECONDS if is_long(request) else SHORT_SECONDS
    outcomes, wrong = collections.Counter(), []
    with actor_process(store_max_bytes=BUDGET) as actor:
        budget = Budget(actor)
        budget.start()

        def run(thread):
            got, bad = load(actor, seconds, thread)
            outcomes.update(got)
            wrong.extend(bad)

        threads = [threading.Thread(target=run, args=(t,)) for t in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=seconds + 60)
        budget.stop.set()
        budget.join(timeout=10)
        stats = actor.introspect()
        peak = actor.peak_rss()

    report("store budget", seconds=seconds, budget=BUDGET, verified=outcomes["verified"], lost=outcomes["lost"],
           evictions=stats["store"]["evictions"], samples=budget.samples, samples_over_budget=budget.over_budget,
           most_bytes=budget.most, actor_peak_rss_mib=peak >> 20)
    assert not any(t.is_alive() for t in threads)
    assert wrong == []
    assert budget.faults == []
    assert outcomes["verified"] > 0 and outcomes["lost"] > 0
    assert stats["store"]["evictions"] >= outcomes["lost"]
    assert stats["completed"] == stats["accepted"] == outcomes["verified"] + outcomes["lost"]
    assert stats["store"]["bytes"] <= max(BUDGET, LARGEST_RESULT + RESULT_OVERHEAD)
