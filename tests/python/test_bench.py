import pathlib
import subprocess
import sys
import threading
import time

import pytest

import velmora._velmora as v

MESSAGE = v.encode_message(b"header", [b"x" * 1000, b"y" * 10])
REPO = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("data, repeats", [
    (MESSAGE, 0),
    (MESSAGE, 1),
    (MESSAGE, 4),
    (v.Frame(MESSAGE), 3),
    (bytearray(MESSAGE), 3),
    (MESSAGE + b"trailing garbage", 3),
    (b"", 2),            # no message yet: times the decoder asking for more bytes
    (MESSAGE[:20], 2),
])
def test_returns_a_duration(data, repeats):
    seconds = v.bench_decode_native(data, repeats)
    assert type(seconds) is float and 0 <= seconds < 1


def test_default_repeats():
    assert v.bench_decode_native(MESSAGE) >= 0


def test_invalid_input_fails_the_worker_and_reports_on_stderr(capfd):
    with pytest.raises(RuntimeError, match="^benchmark worker thread panicked$"):
        v.bench_decode_native(b"NOPE" + bytes(8), 3)
    assert "valid benchmark input: BadMagic { expected: [86, 76, 77, 49], found: [78, 79, 80, 69] }" in \
        capfd.readouterr().err


def test_input_over_a_default_limit_fails_the_worker(capfd):
    with pytest.raises(RuntimeError, match="^benchmark worker thread panicked$"):
        v.bench_decode_native(b"VLM1" + (2**21).to_bytes(4, "big") + bytes(4))
    assert "HeaderTooLarge" in capfd.readouterr().err


def test_repeats_too_many_to_keep_samples_for_fail_the_worker(capfd):
    with pytest.raises(RuntimeError, match="^benchmark worker thread panicked$"):
        v.bench_decode_native(MESSAGE, 2**64 - 1)
    assert capfd.readouterr().err


def test_unusable_data_is_a_buffer_error():
    with pytest.raises(BufferError, match="^expected a contiguous bytes-like object, got str: "):
        v.bench_decode_native("text")


def stalls_during_bench(data, repeats):
    """Runs the benchmark on this thread while another Python thread keeps reading the clock; returns
    the call's duration and the longest stretch of it in which the other thread read nothing."""
    gaps, running = [], [True]  # gaps: (from, to) of every pause over 1 ms, so the list stays short

    def spin():
        last = time.perf_counter()
        while True:  # the pause in which `running` was cleared is recorded too
            now = time.perf_counter()
            if now - last > 0.001:
                gaps.append((last, now))
            last = now
            if not running[0]:
                return
    spinner = threading.Thread(target=spin)
    spinner.start()
    time.sleep(0.01)
    start = time.perf_counter()
    v.bench_decode_native(data, repeats)
    end = time.perf_counter()
    running[0] = False
    spinner.join()
    inside = [min(b, end) - max(a, start) for a, b in gaps if b > start and a < end]
    return end - start, max(inside, default=0.0)


def test_other_python_threads_run_meanwhile():
    # Were the lock held, the other thread would stand still for the whole call, every time. So the
    # call is made long (about 0.3 s by the benchmark's own figure) against the scheduler's pauses on a
    # loaded machine, and a pause that still outlasts a quarter of it earns a new measurement, not a pass.
    big = v.Frame(v.encode_message(b"", [bytes(8 << 20)]))
    repeats = min(5000, max(20, int(0.3 / max(v.bench_decode_native(big, 5), 1e-6))))
    measured = []
    for _ in range(3):
        duration, longest_stall = stalls_during_bench(big, repeats)
        measured.append((duration, longest_stall))
        if duration > 4 * longest_stall:
            return
    pytest.fail(f"another Python thread stalled through the benchmark: (duration, longest stall) {measured}")


@pytest.mark.long
def test_decode_costs_about_one_copy():
    script = REPO / "bench" / "bench_decode.py"
    run = subprocess.run([sys.executable, str(script), "--repeats", "20"], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
