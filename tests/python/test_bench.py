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


def test_other_python_threads_run_meanwhile():
    big = v.Frame(v.encode_message(b"", [bytes(8 << 20)]))
    worker = threading.Thread(target=v.bench_decode_native, args=(big, 40))
    stamps = []
    worker.start()
    while worker.is_alive():
        stamps.append(time.perf_counter())
    worker.join()
    longest_pause = max(b - a for a, b in zip(stamps, stamps[1:]))
    assert stamps[-1] - stamps[0] > 4 * longest_pause


@pytest.mark.long
def test_decode_costs_about_one_copy():
    script = REPO / "bench" / "bench_decode.py"
    run = subprocess.run([sys.executable, str(script), "--repeats", "20"], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
