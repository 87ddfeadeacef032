"""The shared runtime as the network methods reach it."""
import os
import subprocess
import sys
import textwrap

FAILED_BUILD = textwrap.dedent("""
    import resource
    import velmora._velmora as v

    client = v.ClientRuntime()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)

    def attempt():
        try:
            client.get_text("127.0.0.1:1", "/health")
        except RuntimeError as e:
            print(e)

    resource.setrlimit(resource.RLIMIT_NOFILE, (0, hard))  # no descriptor for the I/O driver
    attempt()
    attempt()
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))  # a second build would now succeed
    attempt()
""")


def test_a_failed_build_is_reported_the_same_way_every_time():
    # In a fresh process: other tests of this run start the runtime.
    run = subprocess.run([sys.executable, "-c", FAILED_BUILD], capture_output=True, text=True, timeout=60,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["failed to start the velmora runtime: Too many open files (os error 24)"] * 3
