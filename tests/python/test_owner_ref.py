"""OwnerRef: a small immutable value that hashes like its task id and pickles by its three texts."""
import copy
import pickle

import pytest

import velmora._velmora as v

TASK = "0123456789abcdef0123456789abcdef"
ACTOR = "fedcba9876543210fedcba9876543210"
ENDPOINT = "127.0.0.1:4000"


def ref(task=TASK, actor=ACTOR, endpoint=ENDPOINT):
    return v.OwnerRef(task, actor, endpoint)


def test_properties_come_back_in_lower_case():
    r = v.OwnerRef(TASK.upper(), ACTOR.upper(), ENDPOINT)
    assert (r.task_id, r.actor_id, r.endpoint) == (TASK, ACTOR, ENDPOINT)
    assert r == ref()


def test_keywords_and_an_empty_endpoint_are_accepted():
    assert v.OwnerRef(endpoint="", actor_id=ACTOR, task_id=TASK).endpoint == ""


CONSTRUCTOR_ERRORS = [
    (("a", ACTOR, ENDPOINT), ValueError, "invalid task id: expected 32 hex characters"),
    (("a", "b", ENDPOINT), ValueError, "invalid task id: expected 32 hex characters"),
    ((TASK, "b", ENDPOINT), ValueError, "invalid actor id: expected 32 hex characters"),
    ((TASK, ACTOR, 5), TypeError, "argument 'endpoint': 'int' object cannot be cast as 'str'"),
    ((v.Id(TASK), "b", ENDPOINT), TypeError, "argument 'task_id': 'Id' object cannot be cast as 'str'"),
    ((TASK, ACTOR), TypeError, "OwnerRef.__new__() missing 1 required positional argument: 'endpoint'"),
]


@pytest.mark.parametrize("args, error, text", CONSTRUCTOR_ERRORS, ids=[t for *_, t in CONSTRUCTOR_ERRORS])
def test_constructor_errors(args, error, text):
    with pytest.raises(error) as caught:
        v.OwnerRef(*args)
    assert str(caught.value) == text


def test_hash_is_the_task_ids_hash_and_ignores_the_rest():
    assert hash(ref()) == hash(v.Id(TASK))
    assert hash(ref(endpoint="elsewhere:1")) == hash(ref())
    # 1 << 17 for lo = 1 (rotated left by 17), and -1 is never a hash
    assert hash(ref(task="0" * 31 + "1")) == 131072
    assert hash(ref(task="f" * 16 + "0" * 16)) == -2


@pytest.mark.parametrize("other", [
    ref(task="1" * 32), ref(actor="1" * 32), ref(endpoint="127.0.0.1:4001"), 5, TASK, None,
])
def test_inequality(other):
    assert not (ref() == other)
    assert ref() != other
    assert other != ref()


def test_equality_is_by_value():
    assert ref() == ref()
    assert not (ref() != ref())
    assert len({ref(), ref(), ref(endpoint="x:1")}) == 2


def test_ne_uses_the_other_operands_equality():
    class EqualToEverything:
        def __eq__(self, other):
            return True
    assert not (ref() != EqualToEverything())


def test_no_ordering():
    with pytest.raises(TypeError):
        ref() < ref()
    with pytest.raises(TypeError):
        ref() >= ref()


def test_repr_shows_the_first_eight_digits_and_the_owner():
    assert repr(ref()) == "OwnerRef(task=01234567, owner=127.0.0.1:4000)"
    assert str(ref()) == repr(ref())
    a, b = v.new_id().hex, v.new_id().hex
    assert repr(ref(task=a))[:22] == repr(ref(task=b))[:22]  # one process, one seed


def test_pickle_and_copy_give_equal_references():
    r = ref()
    assert r.__reduce__() == (v.OwnerRef, (TASK, ACTOR, ENDPOINT))
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(r, protocol=protocol)
        assert b"velmora._velmora" in data
        assert pickle.loads(data) == r
    assert copy.copy(r) == r and copy.deepcopy(r) == r


def test_immutable():
    r = ref()
    with pytest.raises(AttributeError):
        r.endpoint = "x:1"
