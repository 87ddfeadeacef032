import locale
import math
import shutil
import subprocess
import threading
import time

import pytest

from velmora import _velmora as v

N1 = "0123456789abcdef0123456789abcdef"
N2 = "00000000000000000000000000000002"
N3 = "00000000000000000000000000000003"
A1 = "a0000000000000000000000000000001"
A2 = "a0000000000000000000000000000002"
GIB = 1 << 30
STRATEGY_ERROR = 'unknown placement strategy {}; expected PACK, SPREAD or STRICT_SPREAD'


@pytest.fixture
def cs():
    return v.ClusterState()


def only_node(cs):
    (node,) = cs.nodes()
    return node


# --- a new object -------------------------------------------------------------------------------

def test_new_object_is_empty(cs):
    assert cs.nodes() == [] and cs.actors() == [] and cs.dead_nodes() == []
    assert cs.heartbeat(N1, 1.0, 0.0, []) is False
    assert cs.nodes() == []


# --- heartbeat timeout --------------------------------------------------------------------------

@pytest.mark.parametrize("value, error, text", [
    (-1.0, ValueError, "cannot convert float seconds to Duration: value is negative"),
    (math.nan, ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (math.inf, ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (1e20, ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
    ("5", TypeError, "argument 'heartbeat_timeout_seconds': must be real number, not str"),
])
def test_heartbeat_timeout_refused(value, error, text):
    with pytest.raises(error) as raised:
        v.ClusterState(value)
    assert str(raised.value) == text


@pytest.mark.parametrize("timeout", [0, 0.0, -0.0])
def test_zero_timeout_is_dead_once_time_passes(timeout):
    cs = v.ClusterState(heartbeat_timeout_seconds=timeout)
    cs.register_node(N1, "h:1", "h", 1.0)
    deadline = time.monotonic() + 5
    while cs.dead_nodes() != [N1] and time.monotonic() < deadline:
        time.sleep(0.001)
    assert cs.dead_nodes() == [N1]
    assert cs.heartbeat(N1, 1.0, 0.0, []) is True


@pytest.mark.parametrize("timeout", [(), (5,), (0.5,)])
def test_fresh_node_is_not_dead(timeout):
    cs = v.ClusterState(*timeout)
    cs.register_node(N1, "h:1", "h", 1.0)
    assert cs.dead_nodes() == []


# --- nodes --------------------------------------------------------------------------------------

def test_node_dict_keys_and_values(cs):
    cs.register_node(N1.upper(), "10.0.0.1:7000", "alpha", 8, 2.0, 16 * GIB, None, {"tpu": 1})
    node = only_node(cs)
    assert list(node) == ["node_id", "endpoint", "hostname", "total_cpus", "total_gpus", "available_cpus",
                          "available_gpus", "free_gpu_ids"]
    assert node == {"node_id": N1, "endpoint": "10.0.0.1:7000", "hostname": "alpha", "total_cpus": 8.0,
                    "total_gpus": 2.0, "available_cpus": 8.0, "available_gpus": 2.0, "free_gpu_ids": [0, 1]}
    assert type(node["total_cpus"]) is float


@pytest.mark.parametrize("num_gpus, gpu_ids, free", [
    (2.7, None, [0, 1]),
    (0.5, None, []),
    (-1, None, []),
    (math.nan, None, []),
    (1.0, [7, 3, 7], [7, 3, 7]),
    (0.0, (4, 2), [4, 2]),
])
def test_registered_free_gpu_ids(cs, num_gpus, gpu_ids, free):
    cs.register_node(N1, "h:1", "h", 1.0, num_gpus=num_gpus, gpu_ids=gpu_ids)
    assert only_node(cs)["free_gpu_ids"] == free


def test_too_many_implicit_gpu_ids_refused(cs):
    with pytest.raises(ValueError) as raised:
        cs.register_node(N1, "h:1", "h", 1.0, num_gpus=1e12)
    assert str(raised.value) == "num_gpus 1000000000000 is more GPUs than a node can number (at most 65536); pass gpu_ids"
    assert cs.nodes() == []
    cs.register_node(N1, "h:1", "h", 1.0, num_gpus=65536.5)
    assert len(only_node(cs)["free_gpu_ids"]) == 65536


def test_registering_again_replaces_the_node(cs):
    cs.register_node(N1, "h:1", "h", 4.0, 2.0)
    cs.place(num_cpus=1.0, num_gpus=1.0)
    cs.register_node(N1, "h:2", "h2", 2.0)
    assert only_node(cs) == {"node_id": N1, "endpoint": "h:2", "hostname": "h2", "total_cpus": 2.0,
                             "total_gpus": 0.0, "available_cpus": 2.0, "available_gpus": 0.0, "free_gpu_ids": []}


def test_heartbeat_replaces_availability_whole(cs):
    cs.register_node(N1, "h:1", "h", 8.0, 0.0, GIB, None, {"tpu": 1.0})
    assert cs.place(num_cpus=1.0, memory_bytes=1)[0] == N1
    assert cs.place(num_cpus=1.0, custom={"tpu": 0.5})[0] == N1
    assert cs.heartbeat(N1, 8.0, 1.0, [5, 4, 5]) is True
    node = only_node(cs)
    assert (node["available_cpus"], node["available_gpus"], node["free_gpu_ids"]) == (8.0, 1.0, [5, 4, 5])
    assert node["total_gpus"] == 0.0
    for request in ({"memory_bytes": 1}, {"custom": {"tpu": 0.5}}):
        with pytest.raises(v.VelmoraError, match="^no node can satisfy the request: "):
            cs.place(num_cpus=1.0, **request)
    assert cs.place()[0] == N1


def test_release_gives_back_cpus_gpus_and_ids_but_not_memory(cs):
    cs.register_node(N1, "h:1", "h", 4.0, 0.0, 1000, [2, 3])
    cs.place(num_cpus=2.0, memory_bytes=100)
    cs.release(N1, 2.0, 0.0, [])
    assert only_node(cs)["available_cpus"] == 4.0
    with pytest.raises(v.VelmoraError):
        cs.place(num_cpus=0.0, memory_bytes=901)
    cs.place(num_cpus=0.0, memory_bytes=900)
    cs.release(N1, 2.0, 0.5, [3, 1])
    node = only_node(cs)
    assert (node["available_cpus"], node["available_gpus"], node["free_gpu_ids"]) == (6.0, 0.5, [1, 2, 3])
    cs.release(N2, 1.0, 0.0, [9])  # not registered: ignored
    assert len(cs.nodes()) == 1


# --- placement ----------------------------------------------------------------------------------

def test_place_returns_node_endpoint_and_ids(cs):
    cs.register_node(N1, "10.0.0.1:7000", "h", 8.0, 4.0, gpu_ids=[3, 0, 5, 6])
    assert cs.place(num_cpus=1.0, num_gpus=2.0) == (N1, "10.0.0.1:7000", [3, 0])
    assert cs.place(num_gpus=0.5) == (N1, "10.0.0.1:7000", [])
    node = only_node(cs)
    assert (node["available_cpus"], node["available_gpus"], node["free_gpu_ids"]) == (6.0, 1.5, [5, 6])


@pytest.mark.parametrize("strategy, node", [("PACK", N3), ("pack", N3), ("Spread", N2), ("strict_SPREAD", N2)])
def test_strategy_names_in_any_case(cs, strategy, node):
    for node_id, cpus in ((N1, 4.0), (N2, 8.0), (N3, 2.0)):
        cs.register_node(node_id, node_id[-1] + ":1", "h", cpus)
    assert cs.place(strategy=strategy)[0] == node
    assert cs.place()[0] == N2  # SPREAD by default


@pytest.mark.parametrize("strategy, shown", [
    ("pack ", '"PACK "'),
    ("", '""'),
    ('sp"re\\ad', '"SP\\"RE\\\\AD"'),
    ("a\nb\rc\td\x00e", '"A\\nB\\rC\\tD\\0E"'),
    ("\x01\x1f\x7f\x85\x9f", '"\\u{1}\\u{1f}\\u{7f}\\u{85}\\u{9f}"'),
    ("spréad", '"SPRéAD"'),
    ("'quiet'", "\"'QUIET'\""),
])
def test_unknown_strategy_shows_the_capitalised_text_quoted(cs, strategy, shown):
    cs.register_node(N1, "h:1", "h", 8.0)
    for call in (lambda: cs.place(strategy=strategy), lambda: cs.place_gang(1, strategy=strategy),
                 lambda: cs.gang_capacity(strategy=strategy)):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == STRATEGY_ERROR.format(shown)
    assert only_node(cs)["available_cpus"] == 8.0


def test_refused_placements_raise_velmora_error(cs):
    with pytest.raises(v.VelmoraError) as raised:
        cs.place()
    assert str(raised.value) == "no nodes are registered"
    assert type(raised.value) is v.VelmoraError
    assert cs.place_gang(0) == []
    with pytest.raises(v.VelmoraError, match=r"^cluster has 0 of 3 bundles free; gang placement is all or nothing$"):
        cs.place_gang(3)
    cs.register_node(N1, "h:1", "h", 4.0, gpu_ids=[])
    with pytest.raises(v.VelmoraError) as raised:
        cs.place(num_cpus=8.0, num_gpus=1.0)
    assert str(raised.value) == ("no node can satisfy the request: requested 8.00 CPUs and 1 whole GPUs; the best "
                                 "node has 4.00 CPUs and 0 free GPUs across 1 node(s)")
    assert cs.place_gang(0) == []
    assert only_node(cs)["available_cpus"] == 4.0


@pytest.fixture
def comma_decimal_locale(tmp_path, monkeypatch):
    """A numeric locale whose decimal mark is a comma, as an application may set for its users."""
    localedef = shutil.which("localedef")
    if localedef is None:
        pytest.skip("localedef is not installed")
    subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")],
                   capture_output=True, timeout=120)
    monkeypatch.setenv("LOCPATH", str(tmp_path))
    previous = locale.setlocale(locale.LC_NUMERIC)
    try:
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
    except locale.Error:
        pytest.skip("no de_DE locale could be built")
    yield
    locale.setlocale(locale.LC_NUMERIC, previous)


def test_refusal_text_ignores_the_numeric_locale(cs, comma_decimal_locale):
    cs.register_node(N1, "h:1", "h", 4.0)
    with pytest.raises(v.VelmoraError) as raised:
        cs.place(num_cpus=8.5)
    assert str(raised.value) == ("no node can satisfy the request: requested 8.50 CPUs and 0 whole GPUs; the best "
                                 "node has 4.00 CPUs and 0 free GPUs across 1 node(s)")


def test_gang_capacity_and_all_or_nothing(cs):
    cs.register_node(N1, "h:1", "h", 0.3)
    assert cs.gang_capacity(num_cpus=0.1) == 2
    with pytest.raises(v.VelmoraError) as raised:
        cs.place_gang(3, num_cpus=0.1)
    assert str(raised.value) == "cluster has 2 of 3 bundles free; gang placement is all or nothing"
    assert only_node(cs)["available_cpus"] == 0.3
    cs.register_node(N2, "h:2", "h", 3.5)
    assert cs.gang_capacity() == 3
    assert cs.gang_capacity(strategy="STRICT_SPREAD") == 1
    assert cs.gang_capacity(num_cpus=0.0) == 2048
    gang = cs.place_gang(2, num_cpus=1.0, strategy="PACK")
    assert gang == [(N2, "h:2", []), (N2, "h:2", [])]


def test_strict_spread_gang_on_distinct_nodes(cs):
    for node_id in (N1, N2, N3):
        cs.register_node(node_id, node_id[-1] + ":1", "h", 8.0)
    gang = cs.place_gang(count=3, strategy="STRICT_SPREAD")
    assert sorted(member[0] for member in gang) == sorted([N1, N2, N3])
    with pytest.raises(v.VelmoraError, match="^cluster has 3 of 4 bundles free"):
        cs.place_gang(4, strategy="STRICT_SPREAD")


def test_refused_gang_member_gives_earlier_members_back(cs):
    cs.register_node(N1, "h:1", "h", 0.0, 1.0, gpu_ids=[1, 0])
    assert cs.gang_capacity(num_cpus=0.0, num_gpus=1.0) == 2
    with pytest.raises(v.VelmoraError, match="^no node can satisfy the request: "):
        cs.place_gang(2, num_cpus=0.0, num_gpus=1.0)
    node = only_node(cs)
    assert (node["available_gpus"], node["free_gpu_ids"]) == (1.0, [0, 1])


def test_oversized_gang_refused_with_our_own_error(cs):
    for node_id in (N1, N2, N3):
        cs.register_node(node_id, "h:1", "h", 8.0)
    with pytest.raises(v.VelmoraError, match="^gang of 65537 members is larger than the 65536 members"):
        cs.place_gang(65537, num_cpus=1e-18)
    assert cs.gang_capacity(num_cpus=1e-18) == 2**64 - 1
    assert all(node["available_cpus"] == 8.0 for node in cs.nodes())


# --- actors -------------------------------------------------------------------------------------

def test_add_actor_defaults_and_key_order(cs):
    cs.register_node(N1, "h:1", "h", 4.0)
    cs.add_actor(A1.upper(), N1, "10.0.1.1:8000")
    actor = cs.actor(A1)
    assert list(actor) == ["actor_id", "name", "node_id", "endpoint", "state", "num_cpus", "num_gpus", "gpu_ids",
                           "restarts", "max_restarts", "detached"]
    assert actor == {"actor_id": A1, "name": None, "node_id": N1, "endpoint": "10.0.1.1:8000", "state": "ALIVE",
                     "num_cpus": 1.0, "num_gpus": 0.0, "gpu_ids": [], "restarts": 0, "max_restarts": 0,
                     "detached": False}
    assert cs.actors() == [actor]
    assert only_node(cs)["available_cpus"] == 4.0  # nothing reserved


def test_restart_accounting_and_endpoint_revival(cs):
    cs.add_actor(A1, N1, "h:1", max_restarts=1, name="worker", detached=True)
    assert cs.note_actor_died(A1) is True
    assert (cs.actor(A1)["state"], cs.actor(A1)["restarts"]) == ("RESTARTING", 1)
    assert cs.set_actor_endpoint(A1, "h:2") is None
    assert (cs.actor(A1)["state"], cs.actor(A1)["endpoint"]) == ("ALIVE", "h:2")
    assert cs.note_actor_died(A1) is False
    assert cs.actor(A1)["state"] == "DEAD"
    cs.set_actor_endpoint(A1, "h:3")
    assert (cs.actor(A1)["state"], cs.actor(A1)["restarts"], cs.actor(A1)["detached"]) == ("ALIVE", 1, True)
    assert cs.actor_by_name("worker") == A1


def test_unknown_actor_ids_change_nothing(cs):
    assert cs.set_actor_endpoint(A2, "h:1") is None
    assert cs.note_actor_died(A2) is False
    assert cs.actor(A2) is None
    assert cs.actor_by_name("never") is None
    assert cs.actors() == []


def test_remove_actor_gives_resources_back_once(cs):
    cs.register_node(N1, "h:1", "h", 4.0, 2.0)
    _, _, ids = cs.place(num_cpus=2.0, num_gpus=1.0)
    cs.add_actor(A1, N1, "h:9", num_cpus=2.0, num_gpus=1.0, gpu_ids=ids, name="a")
    assert cs.remove_actor(A1) is True
    assert cs.remove_actor(A1) is False
    node = only_node(cs)
    assert (node["available_cpus"], node["available_gpus"], node["free_gpu_ids"]) == (4.0, 2.0, [0, 1])
    assert cs.actor_by_name("a") is None


def test_names_are_not_unique(cs):
    cs.add_actor(A1, N1, "h:1", name="x")
    cs.add_actor(A2, N1, "h:2", name="x")
    assert cs.actor_by_name("x") == A2
    cs.remove_actor(A1)
    assert cs.actor_by_name("x") is None
    assert cs.actor(A2) is not None


def test_remove_node_marks_its_actors_dead(cs):
    cs.register_node(N1, "h:1", "h", 4.0)
    cs.add_actor(A1, N1, "h:1", max_restarts=3)
    cs.add_actor(A2, N2, "h:2")  # a node never registered
    cs.note_actor_died(A1)
    assert cs.remove_node(N1) == [A1]
    assert cs.nodes() == []
    assert cs.remove_node(N2) == [A2]
    assert cs.remove_node(N2) == []
    assert {a["actor_id"]: a["state"] for a in cs.actors()} == {A1: "DEAD", A2: "DEAD"}


# --- argument conversion ------------------------------------------------------------------------

class FloatLike:
    def __float__(self):
        return 2.0


class IndexLike:
    def __index__(self):
        return 3


def test_float_and_index_protocols_accepted(cs):
    cs.register_node(N1, "h:1", "h", FloatLike(), IndexLike(), IndexLike(), None, {"tpu": IndexLike()})
    node = only_node(cs)
    assert (node["total_cpus"], node["total_gpus"], node["free_gpu_ids"]) == (2.0, 3.0, [0, 1, 2])
    cs.add_actor(A1, N1, "h:1", max_restarts=IndexLike(), detached=False)
    assert cs.actor(A1)["max_restarts"] == 3
    assert cs.gang_capacity(num_cpus=1, custom={"tpu": FloatLike()}) == 1


def add_actor_with(**overrides):
    return lambda cs: cs.add_actor(**{"actor_id": A1, "node_id": N1, "endpoint": "h:1", **overrides})


def register_with(**overrides):
    return lambda cs: cs.register_node(**{"node_id": N1, "endpoint": "h:1", "hostname": "h", "num_cpus": 1.0,
                                          **overrides})


@pytest.mark.parametrize("call, error, text", [
    (add_actor_with(detached=1), TypeError, "argument 'detached': 'int' object cannot be cast as 'bool'"),
    (add_actor_with(detached=None), TypeError, "argument 'detached': "),
    (add_actor_with(name=5), TypeError, "argument 'name': 'int' object cannot be cast as 'str'"),
    (add_actor_with(gpu_ids="01"), TypeError, "argument 'gpu_ids': "),
    (add_actor_with(gpu_ids=5), TypeError, "argument 'gpu_ids': "),
    (add_actor_with(gpu_ids=[1.0]), TypeError, "argument 'gpu_ids': "),
    (add_actor_with(max_restarts=2**32), OverflowError, "out of range integral type conversion attempted"),
    (add_actor_with(max_restarts=-1), OverflowError, "out of range integral type conversion attempted"),
    (add_actor_with(gpu_ids=[0, 2**32]), OverflowError, "out of range integral type conversion attempted"),
    (add_actor_with(memory_bytes=-1), OverflowError, "can't convert negative int to unsigned"),
    (add_actor_with(memory_bytes=2**64), OverflowError, "int too big to convert"),
    (add_actor_with(num_cpus="1"), TypeError, "argument 'num_cpus': must be real number, not str"),
    (add_actor_with(actor_id="x" * 32, node_id="y"), ValueError, "invalid actor id: expected 32 hex characters"),
    (add_actor_with(actor_id="x", detached=1), TypeError, "argument 'detached': "),
    (add_actor_with(node_id=N1[:31]), ValueError, "invalid node id: expected 32 hex characters"),
    (add_actor_with(actor_id=5), TypeError, "argument 'actor_id': 'int' object cannot be cast as 'str'"),
    (register_with(node_id=N1 + "0"), ValueError, "invalid node id: expected 32 hex characters"),
    (register_with(custom=[("tpu", 1.0)]), TypeError, "argument 'custom': "),
    (register_with(custom={1: 1.0}), TypeError, "argument 'custom': 'int' object cannot be cast as 'str'"),
    (register_with(custom={"tpu": "1"}), TypeError, "argument 'custom': must be real number, not str"),
    (register_with(gpu_ids=[-1]), OverflowError, "out of range integral type conversion attempted"),
    (register_with(extra=1), TypeError, "ClusterState.register_node() got an unexpected keyword argument 'extra'"),
    (lambda cs: cs.register_node(N1), TypeError,
     "ClusterState.register_node() missing 3 required positional arguments: 'endpoint', 'hostname', and 'num_cpus'"),
    (lambda cs: cs.place_gang(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda cs: cs.place_gang(), TypeError, "ClusterState.place_gang() missing 1 required positional argument: 'count'"),
    (lambda cs: cs.place(strategy=None), TypeError, "argument 'strategy': 'NoneType' object cannot be cast as 'str'"),
    (lambda cs: cs.release(N1, 1.0, 0.0, None), TypeError, "argument 'gpu_ids': "),
    (lambda cs: cs.heartbeat(N1, 1.0, 0.0, "ab"), TypeError, "argument 'free_gpu_ids': "),
    (lambda cs: cs.heartbeat("n", 1.0, 0.0, []), ValueError, "invalid node id: expected 32 hex characters"),
    (lambda cs: cs.remove_node(A1[:-1]), ValueError, "invalid node id: expected 32 hex characters"),
    (lambda cs: cs.note_actor_died(N1 + "!"), ValueError, "invalid actor id: expected 32 hex characters"),
    (lambda cs: cs.actors(1), TypeError, "ClusterState.actors() takes 0 positional arguments but 1 was given"),
])
def test_bad_arguments_refused_before_anything_changes(cs, call, error, text):
    cs.register_node(N2, "h:2", "h", 4.0, gpu_ids=[0])
    before = (cs.nodes(), cs.actors())
    with pytest.raises(error) as raised:
        call(cs)
    assert str(raised.value).startswith(text)
    assert (cs.nodes(), cs.actors()) == before


# --- concurrency --------------------------------------------------------------------------------

def test_conversion_may_call_back_into_the_same_object(cs):
    cs.register_node(N1, "h:1", "h", 4.0)

    class Reentrant:
        def __float__(self):
            cs.nodes()
            cs.heartbeat(N1, 4.0, 0.0, [])
            return 1.0

    assert cs.place(num_cpus=Reentrant())[0] == N1
    assert only_node(cs)["available_cpus"] == 3.0


def test_threads_share_one_state(cs):
    for node_id in (N1, N2, N3):
        cs.register_node(node_id, "h:1", "h", 4.0, 4.0)

    def churn():
        for _ in range(300):
            gang = cs.place_gang(2, num_cpus=0.5, num_gpus=1.0)
            for node_id, _, ids in gang:
                cs.release(node_id, 0.5, 1.0, ids)

    threads = [threading.Thread(target=churn) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    for node in cs.nodes():
        assert (node["available_cpus"], node["available_gpus"], node["free_gpu_ids"]) == (4.0, 4.0, [0, 1, 2, 3])
