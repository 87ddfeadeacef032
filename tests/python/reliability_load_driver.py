"""One driver process of the load test. Its threads share one client and call several actors with
tagged calls carrying random payloads: each thread submits a window of calls, waits on the window,
fetches every result and checks that it is its own (tag and payload), then releases it.

    reliability_load_driver.py '{"proc": 0, "threads": 8, "actors": [[id, endpoint], ...],
                                  "seconds": 3, "window": 4, "seed": 1}'

Prints one JSON object: what was submitted, acknowledged and verified, the failures by kind with
a few of their texts, the calls each actor acknowledged per thread (in submission order), and the
process's peak memory."""
import collections
import json
import os
import pickle
import random
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
from actor_host import dumps, loads, v  # noqa: E402

MAX_PAYLOAD = 1024 * 1024
FETCH_TIMEOUT_SECONDS = 60.0
SAMPLES_KEPT = 5


def payload_size(rng):
    """Log-uniform from 0 to 1 MiB: many small calls, and large ones still common."""
    return min(MAX_PAYLOAD, int(2 ** rng.uniform(0, 20.0001)) - 1)


class Tally:
    """The outcome of every call, collected from all threads."""

    def __init__(self, actor_count):
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.errors = collections.Counter()
        self.samples = collections.defaultdict(list)
        self.acknowledged = [collections.defaultdict(list) for _ in range(actor_count)]

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] += n

    def error(self, kind, text):
        with self.lock:
            self.errors[kind] += 1
            if len(self.samples[kind]) < SAMPLES_KEPT:
                self.samples[kind].append(text)

    def acked(self, actor, thread, index):
        with self.lock:
            self.acknowledged[actor][thread].append(index)


def error_kind(error):
    text = str(error)
    if "applied backpressure" in text:
        return "backpressure refusal"
    return type(error).__name__


class Caller:
    """One driver thread."""

    def __init__(self, config, client, tally, block, thread):
        self.config, self.client, self.tally, self.block, self.thread = config, client, tally, block, thread
        self.rng = random.Random(f"{config['seed']}-{config['proc']}-{thread}")
        self.actor_ids = [actor_id for actor_id, _ in config["actors"]]

    def submit(self, index):
        actor = self.rng.randrange(len(self.actor_ids))
        size = payload_size(self.rng)
        offset = self.rng.randrange(len(self.block) - size + 1)
        tag = (self.config["proc"], self.thread, index)
        body, frames = dumps(((tag, pickle.PickleBuffer(self.block[offset:offset + size])), {}))
        self.tally.count("submitted")
        try:
            ref = self.client.submit(self.actor_ids[actor], "echo_tagged", body, frames)
        except v.VelmoraError as error:
            self.tally.error(error_kind(error), str(error))
            return None
        self.tally.count("acknowledged")
        self.tally.count("bytes_submitted", size)
        self.tally.acked(actor, self.thread, index)
        return ref, tag, offset, size

    def settle(self, call):
        ref, tag, offset, size = call
        try:
            got_tag, payload = loads(*self.client.fetch(ref, timeout_seconds=FETCH_TIMEOUT_SECONDS))
        except v.VelmoraError as error:
            self.tally.error(error_kind(error), str(error))
            return
        finally:
            self.client.release(ref)
        if got_tag != tag or memoryview(payload) != self.block[offset:offset + size]:
            self.tally.error("wrong result", f"call {tag} of {size} bytes got {got_tag} of {len(payload)} bytes")
        else:
            self.tally.count("verified")

    def run(self, deadline):
        index = 0
        while time.monotonic() < deadline:
            window = []
            for _ in range(self.config["window"]):
                call = self.submit(index)
                index += 1
                if call is not None:
                    window.append(call)
            refs = [call[0] for call in window]
            _, not_ready = self.client.wait(refs, len(refs), timeout_seconds=FETCH_TIMEOUT_SECONDS)
            if not_ready:
                self.tally.error("not ready after wait", f"{len(not_ready)} of {len(refs)}")
            for call in window:
                self.settle(call)


def peak_rss():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))


def main():
    config = json.loads(sys.argv[1])
    client = v.ClientRuntime()
    for actor_id, endpoint in config["actors"]:
        client.register_actor(actor_id, endpoint)
    block = memoryview(os.urandom(2 * MAX_PAYLOAD))
    tally = Tally(len(config["actors"]))
    deadline = time.monotonic() + config["seconds"]
    threads = [threading.Thread(target=Caller(config, client, tally, block, t).run, args=(deadline,))
               for t in range(config["threads"])]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(json.dumps({
        "counts": tally.counts, "errors": tally.errors, "samples": tally.samples,
        "acknowledged": [{str(t): calls for t, calls in per_actor.items()} for per_actor in tally.acknowledged],
        "peak_rss": peak_rss(),
    }))


if __name__ == "__main__":
    main()
