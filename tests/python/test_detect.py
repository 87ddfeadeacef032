import os
import stat
import threading

import pytest

from velmora._velmora import detect_cpus, detect_gpus


def run_in_thread(function):
    """Runs `function` on a new thread and returns what it returned."""
    result = []
    thread = threading.Thread(target=lambda: result.append(function()))
    thread.start()
    thread.join(timeout=60)
    return result[0]


def test_detect_cpus_counts_the_calling_threads_affinity_mask():
    allowed = sorted(os.sched_getaffinity(0))
    whole = detect_cpus()
    assert isinstance(whole, int) and 1 <= whole <= len(allowed)
    if len(allowed) < 2:
        pytest.skip("needs two CPUs")

    def narrowed():
        os.sched_setaffinity(0, allowed[:2])  # this thread only
        return detect_cpus()

    # The control group's cap, if any, applies on top of the two CPUs.
    assert run_in_thread(narrowed) == min(2, whole)
    assert detect_cpus() == whole


@pytest.fixture
def fake_smi(tmp_path, monkeypatch):
    """A directory first on PATH; write(body) puts an `nvidia-smi` script there."""
    monkeypatch.delenv("CUDA_VISIBLE_DEVICES", raising=False)
    monkeypatch.setenv("PATH", f"{tmp_path}{os.pathsep}{os.environ.get('PATH', '')}")
    ran = tmp_path / "ran"

    def write(body):
        script = tmp_path / "nvidia-smi"
        script.write_text(f"#!/bin/sh\necho \"$@\" > '{ran}'\n{body}\n")
        script.chmod(script.stat().st_mode | stat.S_IEXEC)

    write.ran = ran
    return write


@pytest.mark.parametrize("value, expected", [
    ("2,5", [0, 1]),
    (" 0, 1 ", [0, 1]),
    ("+3", [0]),
    ("\u3000 7 ,\u00a08\u2003", [0, 1]),
    ("", []),
    ("   ", []),
    ("\u2028", []),
])
def test_visible_devices_settle_the_answer_without_nvidia_smi(fake_smi, monkeypatch, value, expected):
    fake_smi("echo 9")
    monkeypatch.setenv("CUDA_VISIBLE_DEVICES", value)
    assert detect_gpus() == expected
    assert not fake_smi.ran.exists()


@pytest.mark.parametrize("value", ["-1", "0,,1", "0,1,", "GPU-8f2a1c44-1b2c-4d5e", "4294967296", "1 2", "\u0661"])
def test_unusable_visible_devices_fall_back_to_nvidia_smi(fake_smi, monkeypatch, value):
    fake_smi("printf '4\\n2\\n'")
    monkeypatch.setenv("CUDA_VISIBLE_DEVICES", value)
    assert detect_gpus() == [4, 2]
    assert fake_smi.ran.read_text() == "--query-gpu=index --format=csv,noheader\n"


def test_visible_devices_that_are_not_unicode_fall_back(fake_smi, monkeypatch):
    fake_smi("echo 3")
    monkeypatch.setitem(os.environb, b"CUDA_VISIBLE_DEVICES", b"0,\xff")
    assert detect_gpus() == [3]


@pytest.mark.parametrize("body, expected", [
    ("printf '0\\n1\\n\\n'", [0, 1]),
    ("printf ' 3 \\nabc\\n'", [3]),
    ("printf '1\\r\\n1\\r\\n'", [1, 1]),
    ("printf '\\377\\n5\\n'", [5]),
    ("echo 0; exit 1", []),
    ("echo 0; kill -9 $$", []),
    ("echo 'No devices were found'", []),
    ("echo 2 >&2; echo 6", [6]),
    ("cat; echo 8", [8]),  # standard input is empty
])
def test_nvidia_smi_output(fake_smi, body, expected):
    fake_smi(body)
    assert detect_gpus() == expected


def test_without_nvidia_smi_no_gpus(tmp_path, monkeypatch):
    monkeypatch.delenv("CUDA_VISIBLE_DEVICES", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    assert detect_gpus() == []
    script = tmp_path / "nvidia-smi"
    script.write_text("#!/bin/sh\necho 0\n")  # present but not executable
    assert detect_gpus() == []


def test_function_surface():
    for function in (detect_cpus, detect_gpus):
        assert type(function).__name__ == "builtin_function_or_method"
        assert function.__module__ == "velmora._velmora"
    assert detect_cpus.__text_signature__ == "()"
    assert detect_cpus.__doc__ == "Physical CPU count, used when a node agent reports its capacity."
    assert detect_gpus.__text_signature__ == "()"
    paragraphs = detect_gpus.__doc__.split("\n\n")
    assert paragraphs[0] == "Detect the GPUs on this machine."
    assert "nvidia-smi" in paragraphs[1] and "NCCL" in paragraphs[1]
    with pytest.raises(TypeError, match=r"^detect_cpus\(\) takes 0 positional arguments but 1 was given$"):
        detect_cpus(1)
    with pytest.raises(TypeError, match=r"^detect_gpus\(\) got an unexpected keyword argument 'all'$"):
        detect_gpus(all=True)
