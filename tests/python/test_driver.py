"""ClientRuntime on its own: arguments, the registry, and the failures that need no actor host.
The calls against a real actor host are in test_e2e*.py."""
import math
import socket
import time

import pytest

import velmora._velmora as v

ACTOR = "fedcba9876543210fedcba9876543210"


@pytest.fixture
def client():
    return v.ClientRuntime()


@pytest.fixture
def nobody_listens():
    """An endpoint on which nothing listens: connections are refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"127.0.0.1:{port}"


def ref(endpoint, task=None):
    return v.OwnerRef(task or v.new_id().hex, ACTOR, endpoint)


ARGUMENT_ERRORS = [
    (lambda c: v.ClientRuntime(request_timeout_seconds=-1), ValueError,
     "cannot convert float seconds to Duration: value is negative"),
    (lambda c: v.ClientRuntime(request_timeout_seconds=math.nan), ValueError,
     "cannot convert float seconds to Duration: value is either too big or NaN"),
    (lambda c: v.ClientRuntime(request_timeout_seconds=None), TypeError,
     "argument 'request_timeout_seconds': must be real number, not NoneType"),
    (lambda c: v.ClientRuntime(connections_per_peer=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda c: v.ClientRuntime(1, 2.0, 3, 4), TypeError,
     "ClientRuntime.__new__() takes from 0 to 3 positional arguments but 4 were given"),
    (lambda c: c.register_actor("abc", "x:1"), ValueError, "invalid actor id: expected 32 hex characters"),
    (lambda c: c.register_actor(ACTOR, None), TypeError, "argument 'endpoint': 'NoneType' object cannot be cast as 'str'"),
    (lambda c: c.forget_actor(v.Id(ACTOR)), TypeError, "argument 'actor_id': 'Id' object cannot be cast as 'str'"),
    (lambda c: c.endpoint_of("x"), ValueError, "invalid actor id: expected 32 hex characters"),
    (lambda c: c.submit("x", "m", b"", []), ValueError, "invalid actor id: expected 32 hex characters"),
    (lambda c: c.submit(ACTOR, 5, b"", []), TypeError, "argument 'method': 'int' object cannot be cast as 'str'"),
    (lambda c: c.submit(ACTOR, "m", "text", []), BufferError,
     "expected a contiguous bytes-like object, got str: a bytes-like object is required, not 'str'"),
    (lambda c: c.submit(ACTOR, "m", b"", [b"", 3]), BufferError,
     "expected a contiguous bytes-like object, got int: a bytes-like object is required, not 'int'"),
    (lambda c: c.submit(ACTOR, "m", b""), TypeError,
     "ClientRuntime.submit() missing 1 required positional argument: 'frames'"),
    (lambda c: c.fetch(5), TypeError, "argument 'reference': 'int' object cannot be cast as 'OwnerRef'"),
    (lambda c: c.fetch(ref("x:1"), -1), ValueError, "cannot convert float seconds to Duration: value is negative"),
    (lambda c: c.fetch(ref("x:1"), None), TypeError, "argument 'timeout_seconds': must be real number, not NoneType"),
    (lambda c: c.fetch(ref("x:1"), 1e300), ValueError,
     "cannot convert float seconds to Duration: value is either too big or NaN"),
    (lambda c: c.fetch(ref("x:1"), 2.0**63), ValueError, "overflow when adding duration to instant"),
    (lambda c: c.wait("refs", 1), TypeError, "argument 'refs': 'str' object cannot be cast as 'Sequence'"),
    (lambda c: c.wait([ref("x:1"), "r"], 1), TypeError, "argument 'refs': 'str' object cannot be cast as 'OwnerRef'"),
    (lambda c: c.wait([], -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda c: c.wait([], 1, math.inf), ValueError,
     "cannot convert float seconds to Duration: value is either too big or NaN"),
    (lambda c: c.release(None), TypeError, "argument 'reference': 'NoneType' object cannot be cast as 'OwnerRef'"),
    (lambda c: c.get_text("x:1"), TypeError, "ClientRuntime.get_text() missing 1 required positional argument: 'path'"),
    (lambda c: c.transport_stats(1), TypeError,
     "ClientRuntime.transport_stats() takes 0 positional arguments but 1 was given"),
]


@pytest.mark.parametrize("call, error, text", ARGUMENT_ERRORS, ids=[t for *_, t in ARGUMENT_ERRORS])
def test_argument_errors(client, call, error, text):
    with pytest.raises(error) as caught:
        call(client)
    assert str(caught.value) == text


def test_caller_ids_differ_and_are_lowercase_hex():
    a, b = v.ClientRuntime(), v.ClientRuntime()
    assert a.caller_id != b.caller_id
    for caller in (a.caller_id, b.caller_id):
        assert len(caller) == 32 and caller == caller.lower() and int(caller, 16) > 0


def test_registry(client):
    assert client.endpoint_of(ACTOR) is None
    client.register_actor(ACTOR.upper(), "not checked at all")
    assert client.endpoint_of(ACTOR) == "not checked at all"
    client.forget_actor(ACTOR)
    assert client.endpoint_of(ACTOR) is None
    client.forget_actor(ACTOR)  # forgetting twice is harmless


def test_submit_to_an_unregistered_actor(client):
    with pytest.raises(v.VelmoraError) as caught:
        client.submit(ACTOR, "m", b"", [])
    assert type(caught.value) is v.VelmoraError
    assert str(caught.value) == f"no actor registered as {ACTOR}"
    assert client.transport_stats() == {}


def test_fetch_with_zero_timeout_fails_without_contacting_the_owner(client, nobody_listens):
    r = ref(nobody_listens)
    with pytest.raises(v.VelmoraError) as caught:
        client.fetch(r, timeout_seconds=0)
    assert type(caught.value) is v.VelmoraError
    assert str(caught.value) == f"timed out waiting for result {r.task_id}"
    assert client.transport_stats() == {}


def test_transport_failures_are_velmora_errors(client, nobody_listens):
    client.register_actor(ACTOR, nobody_listens)
    with pytest.raises(v.VelmoraError) as caught:
        client.submit(ACTOR, "m", b"", [])
    assert type(caught.value) is v.VelmoraError
    assert str(caught.value) == f"transport failure: request to {nobody_listens}/actor/call failed: client error (Connect)"
    with pytest.raises(v.VelmoraError) as caught:
        client.get_text(nobody_listens, "/health")
    assert str(caught.value).startswith(f"request to {nobody_listens}/health failed")
    stats = client.transport_stats()
    assert list(stats) == [nobody_listens]  # get_text counts nowhere
    assert list(stats[nobody_listens]) == ["requests", "retries", "failures", "bytes_sent", "bytes_received"]
    assert stats[nobody_listens]["requests"] == 1 and stats[nobody_listens]["failures"] == 1


@pytest.mark.parametrize("refs, k", [([], 5), ("two refs", 0)])
def test_wait_for_nothing_returns_at_once(client, nobody_listens, refs, k):
    refs = [ref(nobody_listens), ref(nobody_listens)] if refs == "two refs" else refs
    ready, not_ready = client.wait(refs, k, 60)
    assert ready == [] and not_ready == refs
    assert all(a is not b for a, b in zip(not_ready, refs))
    assert client.transport_stats() == {}


def test_wait_on_unreachable_owners_does_not_wait_for_the_deadline(client, nobody_listens):
    refs = [ref(nobody_listens) for _ in range(3)]
    started = time.monotonic()
    ready, not_ready = client.wait(refs, 3, timeout_seconds=30)
    assert time.monotonic() - started < 5
    assert ready == [] and not_ready == refs


def test_release_to_a_gone_owner_returns_none(client, nobody_listens):
    assert client.release(ref(nobody_listens)) is None
