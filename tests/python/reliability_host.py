"""An actor host for the reliability tests: the example host's executor loop around an actor that
records the order it ran calls in. Run as a script it prints "READY <actor id> <endpoint>" once it
accepts calls and stops cleanly on SIGTERM, like the example host."""
import argparse
import ctypes
import hashlib
import os
import pickle
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
from actor_host import Counter, host, v  # noqa: E402


def pattern(tag, size):
    """Bytes that only the call tagged `tag` produces, so a result handed to the wrong caller shows."""
    seed = hashlib.blake2b(repr(tag).encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


class Recorder(Counter):
    """The example actor plus calls that carry their caller's tag and leave it in `ran`."""

    def __init__(self):
        super().__init__()
        self.ran = []

    def echo_tagged(self, tag, payload):
        self.ran.append(tag)
        return tag, pickle.PickleBuffer(payload)

    def filled(self, tag, size):
        self.ran.append(tag)
        return tag, pickle.PickleBuffer(pattern(tag, size))

    def ran_order(self):
        return self.ran

    def fork_worker(self, seconds):
        """Forks a child that goes on for `seconds` after the call returns, as a worker pool started
        with the fork start method would; its process id."""
        pid = os.fork()
        if pid == 0:
            time.sleep(seconds)
            os._exit(0)
        return pid

    def trim_heap(self):
        """Hands the allocator's free lists back to the system, so that the resident size that
        remains is memory in use."""
        return ctypes.CDLL("libc.so.6").malloc_trim(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-pending-calls", type=int, default=1000)
    parser.add_argument("--store-max-bytes", type=int, default=None)
    args = parser.parse_args()

    host(v.ActorRuntime(v.new_id().hex, max_pending_calls=args.max_pending_calls,
                        store_max_bytes=args.store_max_bytes), Recorder())


if __name__ == "__main__":
    main()
