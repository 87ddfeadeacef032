import threading

import pytest

from velmora._velmora import CollectiveRegistry, VelmoraError

A = "a" * 32
B = "b" * 32
C = "c" * 32
D = "d" * 32


def member(actor, node="n", gpus=(0,), num_gpus=1.0, alive=True):
    return (actor, num_gpus, node, list(gpus), alive)


def pair(registry, group="g", **kwargs):
    return registry.create(group, [member(A, "alpha"), member(B, "beta")], **kwargs)


@pytest.fixture
def registry():
    return CollectiveRegistry()


def test_new_registry_is_empty(registry):
    assert registry.group_ids() == []
    assert registry.info("anything") is None


def test_create_with_defaults_and_info(registry):
    assert registry.create("g", [(A, 1.0, "alpha", [0], True), (B, 1, "beta", [0], True)]) == 2
    info = registry.info("g")
    assert list(info) == ["group_id", "epoch", "state", "backend", "world_size", "acknowledged",
                          "store_host", "store_port", "members"]
    assert info == {
        "group_id": "g", "epoch": 0, "state": "FORMING", "backend": "nccl", "world_size": 2,
        "acknowledged": 0, "store_host": "127.0.0.1", "store_port": 29500,
        "members": [(A, 0, "alpha", [0]), (B, 1, "beta", [0])],
    }


def test_create_takes_keywords_and_tuples(registry):
    members = ((A, 2, "", (4, 5), True), (B, 1.5, "", [6], True))
    assert registry.create(group_id="", members=members, backend="gloo", store_host="h", store_port=0) == 2
    info = registry.info("")
    assert (info["backend"], info["store_host"], info["store_port"]) == ("gloo", "h", 0)
    assert info["members"][0] == (A, 0, "", [4, 5])
    assert registry.create("max", members, store_port=65535) == 2
    assert registry.info("max")["store_port"] == 65535


class Floaty:
    def __float__(self):
        return 1.0


class Indexy:
    def __index__(self):
        return 3


@pytest.mark.parametrize("num_gpus", [1, 1.0, Floaty(), Indexy(), True, 2**70])
def test_num_gpus_takes_anything_convertible_to_float(registry, num_gpus):
    assert registry.create("g", [member(A, "x", num_gpus=num_gpus), member(B, "y")]) == 2


@pytest.mark.parametrize("members, text", [
    ([], "collective groups need at least two members, got 0"),
    ([member(A)], "collective groups need at least two members, got 1"),
    ([member(A, "x"), member(B, "y"), member(A, "z", alive=False)], f"actor {A} appears twice in the member list"),
    ([member(A, "x", alive=False), member(B, "y", gpus=())], f"actor {A} is not alive"),
    ([member(A, "x", num_gpus=0.5), member(B, "y")],
     f"actor {A} requests 0.5 GPUs; collective members must own at least one whole GPU because NCCL is "
     "GPU-only and two ranks sharing a device deadlock"),
    ([member(A, "x"), member(B, "y", gpus=(), num_gpus=2)], f"actor {B} requests 2 GPUs; "),
    ([member(A, "x", gpus=(), num_gpus=float("nan")), member(B, "y")], f"actor {A} requests NaN GPUs; "),
    ([member(A, "x", num_gpus=1e-7), member(B, "y")], f"actor {A} requests 0.0000001 GPUs; "),
    ([member(A, "x", gpus=(), num_gpus=1e300), member(B, "y")], f"actor {A} requests 1{'0' * 300} GPUs; "),
    ([member(A, "alpha"), member(B, "alpha")], "two members are on node alpha sharing GPU 0; NCCL would deadlock"),
    ([member(A, "x", gpus=(3, 3)), member(B, "y")], "two members are on node x sharing GPU 3; NCCL would deadlock"),
])
def test_admission_refusals_raise_velmora_error_and_store_nothing(registry, members, text):
    pair(registry, "g")
    with pytest.raises(VelmoraError) as raised:
        registry.create("g", members)
    assert type(raised.value) is VelmoraError
    assert str(raised.value).startswith(text)
    assert registry.info("g")["members"][0][0] == A  # the earlier group is still there
    assert registry.group_ids() == ["g"]


@pytest.mark.parametrize("members, error, text", [
    ([[A, 1.0, "x", [0], True], member(B)], TypeError, "argument 'members': 'list' object cannot be cast as 'tuple'"),
    ([(A, 1.0, "x", [0]), member(B)], ValueError, "expected tuple of length 5, but got tuple of length 4"),
    ([member(A) + (1,), member(B)], ValueError, "expected tuple of length 5, but got tuple of length 6"),
    ([member(A, alive=1), member(B)], TypeError, "argument 'members': 'int' object cannot be cast as 'bool'"),
    ([member(A, num_gpus="1"), member(B)], TypeError, "argument 'members': must be real number, not str"),
    ([(1, 1.0, "x", [0], True), member(B)], TypeError, "argument 'members': 'int' object cannot be cast as 'str'"),
    ([(A, 1.0, None, [0], True), member(B)], TypeError, "argument 'members': 'NoneType' object cannot be cast as 'str'"),
    ([(A, 1.0, "x", "0", True), member(B)], TypeError, "argument 'members': 'str' object cannot be cast as 'Sequence'"),
    ([(A, 1.0, "x", [0.0], True), member(B)], TypeError, "argument 'members': 'float' object cannot be interpreted"),
    ([(A, 1.0, "x", [-1], True), member(B)], OverflowError, "out of range integral type conversion attempted"),
    ([(A, 1.0, "x", [2**32], True), member(B)], OverflowError, "out of range integral type conversion attempted"),
    ("ab", TypeError, "argument 'members': 'str' object cannot be cast as 'Sequence'"),
    (iter([member(A), member(B)]), TypeError,
     "argument 'members': 'list_iterator' object cannot be cast as 'Sequence'"),
    ([member("x" * 32)], ValueError, "invalid actor id: " + "x" * 32),  # ids are parsed before admission
    ([member(A), member(B), member("0x" + "0" * 30)], ValueError, "invalid actor id: 0x" + "0" * 30),
])
def test_member_conversion_errors_come_before_admission(registry, members, error, text):
    with pytest.raises(error) as raised:
        registry.create("g", members)
    assert str(raised.value).startswith(text)
    assert registry.group_ids() == []


def test_create_converts_in_parameter_order(registry):
    bad_members = [(A, 1.0, "x", [0])]
    with pytest.raises(ValueError):
        registry.create("g", bad_members, backend=1, store_port=-1)
    with pytest.raises(TypeError, match="argument 'backend'"):
        registry.create("g", [member("zz")], backend=1)  # conversion before id parsing
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        registry.create("g", [member(A), member(B, "y")], store_port=65536)
    with pytest.raises(OverflowError):
        registry.create("g", [member(A), member(B, "y")], store_port=-1)
    with pytest.raises(TypeError, match="argument 'store_host'"):
        registry.create("g", [member(A), member(B, "y")], store_host=None)
    with pytest.raises(TypeError, match="argument 'group_id': 'bytes' object cannot be cast as 'str'"):
        registry.create(b"g", [member(A), member(B, "y")])
    assert registry.group_ids() == []


def test_upper_case_ids_are_accepted_and_returned_lower(registry):
    registry.create("g", [member(A.upper(), "x"), member(B.upper(), "y")])
    assert [m[0] for m in registry.info("g")["members"]] == [A, B]
    assert registry.acknowledge("g", A.upper(), 0) == "FORMING"
    assert registry.break_group("g", "why") == [A, B]
    assert registry.groups_with(B.upper()) == ["g"]
    assert registry.destroy("g") == [A, B]


def test_acknowledgements_make_the_group_ready(registry):
    registry.create("g", [member(A, "x"), member(B, "y"), member(C, "z")])
    assert registry.acknowledge("g", A, 1) == "FORMING"  # another epoch
    assert registry.acknowledge("g", D, 0) == "FORMING"  # not a member
    assert [registry.acknowledge("g", actor, 0) for actor in (A, B, B)] == ["FORMING"] * 3
    assert registry.info("g")["acknowledged"] == 2
    assert registry.acknowledge(group_id="g", actor_id=C, epoch=0) == "READY"
    assert registry.acknowledge("missing", A, 0) is None
    with pytest.raises(OverflowError):
        registry.acknowledge("g", A, -1)
    with pytest.raises(OverflowError):
        registry.acknowledge("g", A, 2**64)
    assert registry.acknowledge("g", A, 2**64 - 1) == "READY"
    with pytest.raises(TypeError, match="argument 'epoch'"):
        registry.acknowledge("g", A, "0")
    with pytest.raises(OverflowError):  # every conversion precedes id parsing
        registry.acknowledge("g", "bad", -1)
    with pytest.raises(ValueError, match="^invalid actor id: bad$"):
        registry.acknowledge("missing", "bad", 0)


def test_break_rebuild_destroy(registry):
    pair(registry)
    with pytest.raises(TypeError, match="argument 'reason'"):
        registry.break_group("g", None)
    assert registry.info("g")["state"] == "FORMING"
    assert registry.break_group("g", reason="") == [A, B]
    assert registry.info("g")["state"] == "BROKEN"
    assert registry.acknowledge("g", A, 0) == "BROKEN"
    assert registry.begin_rebuild("g") == 1
    assert registry.acknowledge("g", A, 0) == "FORMING"
    assert registry.info("g")["acknowledged"] == 0
    assert registry.destroy("g") == [A, B]
    assert registry.begin_rebuild("g") is None
    assert registry.break_group("g", "again") == []
    assert registry.info("g")["state"] == "DESTROYED"
    assert registry.group_ids() == ["g"]
    assert registry.groups_with(A) == []
    assert registry.rendezvous_for("g", B)["rank"] == 1
    assert registry.destroy("g") == [A, B]
    assert registry.destroy("missing") == []
    assert registry.break_group("missing", "r") == []
    assert registry.begin_rebuild("missing") is None


def test_rendezvous_for(registry):
    pair(registry, store_host="store", store_port=1234, backend="gloo")
    registry.begin_rebuild("g")
    rendezvous = registry.rendezvous_for("g", B)
    assert list(rendezvous.items()) == [("group_id", "g"), ("epoch", 1), ("rank", 1), ("world_size", 2),
                                        ("store_host", "store"), ("store_port", 1234), ("backend", "gloo")]
    assert registry.rendezvous_for("g", C) is None
    assert registry.rendezvous_for("missing", A) is None
    with pytest.raises(ValueError, match="^invalid actor id: nope$"):
        registry.rendezvous_for("missing", "nope")


def test_replace_member(registry):
    pair(registry)
    registry.acknowledge("g", A, 0)
    registry.acknowledge("g", B, 0)
    assert registry.replace_member("g", B, C, "gamma", (7,)) is True
    info = registry.info("g")
    assert (info["state"], info["acknowledged"]) == ("READY", 1)
    assert info["members"][1] == (C, 1, "gamma", [7])
    assert registry.rendezvous_for("g", C)["rank"] == 1
    assert registry.rendezvous_for("g", B) is None
    assert registry.replace_member("g", B, D, "n", []) is False
    assert registry.replace_member("missing", A, D, "n", []) is False
    with pytest.raises(ValueError, match="^invalid actor id: old$"):
        registry.replace_member("g", "old", "new", "n", [])
    with pytest.raises(ValueError, match="^invalid actor id: new$"):
        registry.replace_member("g", A, "new", "n", [])
    with pytest.raises(TypeError, match="argument 'gpu_ids'"):
        registry.replace_member("g", "old", "new", "n", "0")
    with pytest.raises(OverflowError):
        registry.replace_member("g", A, D, "n", [2**32])
    assert registry.info("g")["members"][0][0] == A


def test_groups_with_and_group_ids_list_each_group_once(registry):
    pair(registry, "one")
    registry.create("two", [member(A, "x"), member(C, "y")])
    registry.create("three", [member(C, "x"), member(D, "y")])
    registry.destroy("three")
    assert sorted(registry.groups_with(A)) == ["one", "two"]
    assert registry.groups_with(D) == []
    assert sorted(registry.group_ids()) == ["one", "three", "two"]
    with pytest.raises(ValueError, match="invalid actor id: "):
        registry.groups_with("")


@pytest.mark.parametrize("call, text", [
    (lambda r: r.create("g"), "CollectiveRegistry.create() missing 1 required positional argument: 'members'"),
    (lambda r: r.create(), "CollectiveRegistry.create() missing 2 required positional arguments: 'group_id' and 'members'"),
    (lambda r: r.create("g", [], "b", "h", 1, 2),
     "CollectiveRegistry.create() takes from 2 to 5 positional arguments but 6 were given"),
    (lambda r: r.info("g", x=1), "CollectiveRegistry.info() got an unexpected keyword argument 'x'"),
    (lambda r: r.group_ids(1), "CollectiveRegistry.group_ids() takes 0 positional arguments but 1 was given"),
    (lambda r: r.break_group("g"), "CollectiveRegistry.break_group() missing 1 required positional argument: 'reason'"),
    (lambda r: r.destroy("g", group_id="g"), "CollectiveRegistry.destroy() got multiple values for argument 'group_id'"),
    (lambda r: CollectiveRegistry(1), "CollectiveRegistry.__new__() takes 0 positional arguments but 1 was given"),
])
def test_argument_errors(registry, call, text):
    with pytest.raises(TypeError) as raised:
        call(registry)
    assert str(raised.value) == text


def test_concurrent_use_from_threads_is_serialised(registry):
    def worker(n):
        for i in range(200):
            group = f"{n}-{i}"
            registry.create(group, [member(A, "x"), member(B, "y")])
            registry.acknowledge(group, A, 0)
            registry.acknowledge(group, B, 0)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert len(registry.group_ids()) == 800
    assert {registry.info(g)["state"] for g in registry.group_ids()} == {"READY"}
