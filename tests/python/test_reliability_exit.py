"""A program whose daemon threads wait in the module when it ends: the interpreter ends such a thread
as it takes the interpreter lock back, and the process must still exit with its own status, never
abort, whichever wait the threads are in and however the program ends."""
import os
import subprocess
import sys

import pytest

RUNS = 12
PARALLEL = 6

# Daemon threads loop short waits of one kind until the program ends under them. The fetched and
# awaited call stays queued (nothing takes it), so both wait their whole timeout every time; the
# next_task loop uses an actor of its own to leave that call alone.
CHILD = r"""
import sys, threading, time
import velmora._velmora as v

ending, kinds = sys.argv[1], sys.argv[2].split(",")
actor = v.ActorRuntime(v.new_id().hex)
idle = v.ActorRuntime(v.new_id().hex)
client = v.ClientRuntime()
client.register_actor(actor.actor_id, actor.endpoint)
ref = client.submit(actor.actor_id, "never_run", b"", [])
waits = {
    "next_task": lambda: idle.next_task(timeout_seconds=0.01),
    "fetch": lambda: client.fetch(ref, timeout_seconds=0.01),
    "wait": lambda: client.wait([ref], 1, timeout_seconds=0.01),
}

def loop(wait):
    while True:
        try:
            wait()
        except v.VelmoraError:
            pass

for kind in kinds:
    for _ in range(2):
        threading.Thread(target=loop, args=(waits[kind],), daemon=True).start()
time.sleep(0.1)
if ending == "sys.exit(3)":
    sys.exit(3)
"""

ENDINGS = {"end of script": 0, "sys.exit(3)": 3}


def run_children(ending, kinds):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    codes = []
    for start in range(0, RUNS, PARALLEL):
        batch = [
            subprocess.Popen([sys.executable, "-c", CHILD, ending, kinds], env=env, stderr=subprocess.PIPE)
            for _ in range(min(PARALLEL, RUNS - start))
        ]
        for child in batch:
            _, err = child.communicate(timeout=60)
            codes.append((child.returncode, err.decode(errors="replace")[-300:]))
    return codes


@pytest.mark.parametrize("kinds", ["next_task", "fetch", "wait", "next_task,fetch,wait"])
@pytest.mark.parametrize("ending", list(ENDINGS))
def test_exit_with_daemon_threads_waiting(ending, kinds):
    codes = run_children(ending, kinds)
    wrong = [(code, err) for code, err in codes if code != ENDINGS[ending]]
    assert not wrong, f"{len(wrong)} of {len(codes)} runs ended otherwise: {wrong[:2]}"
