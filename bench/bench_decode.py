"""Decode cost against one plain copy, for a one-frame message (64 MiB by default).

The transport's decode path copies a received body once into a decode buffer and splits it into
frames without copying, so decoding should cost about one memcpy into a fresh buffer. This compares,
in one process, the median of:
  - one copy of the message into a fresh buffer (the baseline),
  - bench_decode_native (copy + decoder on a native thread, the interpreter lock released),
  - decode_message given bytes and given a Frame (one copy each, plus handing the frame to Python).
Exits with status 1 when a ratio to the baseline exceeds --max-ratio.

    PYTHONPATH=build/python python3 bench/bench_decode.py [--mib 64] [--repeats 30] [--max-ratio 1.3]
"""
import argparse
import statistics
import sys
import time

import velmora._velmora as v


def median_seconds(work, repeats):
    samples = []
    for _ in range(repeats):
        start = time.perf_counter_ns()
        work()
        samples.append((time.perf_counter_ns() - start) / 1e9)
    return statistics.median(samples)


def measure(mib, repeats):
    message = v.encode_message(b"header", [bytes(mib << 20)])
    as_frame = v.Frame(message)
    baseline = median_seconds(lambda: bytearray(as_frame), repeats)
    return baseline, {
        "bench_decode_native": v.bench_decode_native(message, repeats),
        "decode_message(bytes)": median_seconds(lambda: v.decode_message(message), repeats),
        "decode_message(Frame)": median_seconds(lambda: v.decode_message(as_frame), repeats),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--repeats", type=int, default=30)
    parser.add_argument("--max-ratio", type=float, default=1.3)
    args = parser.parse_args()

    baseline, results = measure(args.mib, args.repeats)
    print(f"one copy of {args.mib} MiB into a fresh buffer: median {baseline * 1e3:.2f} ms")
    worst = 0.0
    for name, seconds in results.items():
        ratio = seconds / baseline
        worst = max(worst, ratio)
        print(f"{name:>24}: median {seconds * 1e3:.2f} ms = {ratio:.2f}x the copy")
    return 0 if worst <= args.max_ratio else 1


if __name__ == "__main__":
    sys.exit(main())
