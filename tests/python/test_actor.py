"""ActorRuntime: arguments, the bound endpoint, next_task's waits, complete and fail, shutdown."""
import gc
import http.client
import json
import math
import os
import socket
import time

import pytest

import velmora._velmora as v
from hosting import manual_actor, next_task

ACTOR = "fedcba9876543210fedcba9876543210"
TASK = "0123456789abcdef0123456789abcdef"


def refused(endpoint):
    host, port = endpoint.rsplit(":", 1)
    try:
        socket.create_connection((host.strip("[]"), int(port)), timeout=2).close()
        return False
    except ConnectionRefusedError:
        return True
    except ConnectionResetError:
        # Caught in the listener's backlog as it closed: not refused yet, the next attempt tells.
        return False


def eventually(condition, seconds=5.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


CONSTRUCTOR_ERRORS = [
    ((), {}, TypeError, "ActorRuntime.__new__() missing 1 required positional argument: 'actor_id'"),
    ((ACTOR, "127.0.0.1:0", 1, None, None, 1, 7), {}, TypeError,
     "ActorRuntime.__new__() takes from 1 to 6 positional arguments but 7 were given"),
    ((v.Id(ACTOR),), {}, TypeError, "argument 'actor_id': 'Id' object cannot be cast as 'str'"),
    (("abc",), {}, ValueError, "invalid actor id: abc"),
    (("abc",), {"bind": "nowhere"}, ValueError, "invalid actor id: abc"),
    (("abc",), {"bind": 5}, TypeError, "argument 'bind': 'int' object cannot be cast as 'str'"),
    ((ACTOR,), {"bind": None}, TypeError, "argument 'bind': 'NoneType' object cannot be cast as 'str'"),
    ((ACTOR,), {"max_pending_calls": None}, TypeError,
     "argument 'max_pending_calls': 'NoneType' object cannot be interpreted as an integer"),
    ((ACTOR,), {"max_pending_calls": -1}, OverflowError, "can't convert negative int to unsigned"),
    ((ACTOR,), {"store_max_bytes": 2**64}, OverflowError, "int too big to convert"),
    ((ACTOR,), {"inline_threshold": None}, TypeError,
     "argument 'inline_threshold': 'NoneType' object cannot be interpreted as an integer"),
    ((ACTOR,), {"store_ttl_seconds": "1"}, TypeError, "argument 'store_ttl_seconds': must be real number, not str"),
    ((ACTOR,), {"store_ttl_seconds": -1}, ValueError, "cannot convert float seconds to Duration: value is negative"),
    ((ACTOR,), {"store_ttl_seconds": math.nan}, ValueError,
     "cannot convert float seconds to Duration: value is either too big or NaN"),
    ((ACTOR,), {"store_ttl_seconds": 2.0**64}, ValueError,
     "cannot convert float seconds to Duration: value is either too big or NaN"),
    ((ACTOR,), {"bind": "nowhere", "store_ttl_seconds": -1}, ValueError,
     "invalid bind address nowhere: invalid socket address syntax"),
]


@pytest.mark.parametrize("args, kwargs, error, text", CONSTRUCTOR_ERRORS, ids=[t for *_, t in CONSTRUCTOR_ERRORS])
def test_constructor_errors(args, kwargs, error, text):
    with pytest.raises(error) as caught:
        v.ActorRuntime(*args, **kwargs)
    assert str(caught.value) == text


@pytest.mark.parametrize("bind", [
    "localhost:80", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:+80", " 127.0.0.1:0",
    "127.0.0.1:0 ", "127.1:0", "01.2.3.4:0", "256.0.0.1:0", "::1:0", "[::1]", "[::1]:", "[::1]0", "[::1%]:0",
    "[::1%x]:0", "[127.0.0.1]:0", "[::1]:0:0", "127.0.0.1:0\0",
])
def test_bind_must_be_a_numeric_socket_address(bind):
    with pytest.raises(ValueError) as caught:
        v.ActorRuntime(ACTOR, bind=bind)
    assert str(caught.value) == f"invalid bind address {bind}: invalid socket address syntax"


def test_endpoint_is_the_bound_address():
    a, b = v.ActorRuntime(ACTOR), v.ActorRuntime(ACTOR, "127.0.0.1:000")
    for actor in (a, b):
        host, port = actor.endpoint.split(":")
        assert host == "127.0.0.1" and int(port) > 0
    assert a.endpoint != b.endpoint
    assert v.ActorRuntime(ACTOR, bind="0.0.0.0:0").endpoint.startswith("0.0.0.0:")
    assert a.actor_id == ACTOR and not a.shutting_down


def test_ipv6_endpoint_in_brackets():
    if not socket.has_ipv6 or not os.path.exists("/proc/net/if_inet6"):
        pytest.skip("no IPv6 on this machine")
    actor = v.ActorRuntime(ACTOR, bind="[::1]:0")
    assert actor.endpoint.startswith("[::1]:") and not refused(actor.endpoint)


def test_an_address_in_use_is_os_error_itself():
    first = v.ActorRuntime(ACTOR)
    with pytest.raises(OSError) as caught:
        v.ActorRuntime(ACTOR, bind=first.endpoint)
    assert type(caught.value) is OSError
    assert str(caught.value) == "Address already in use (os error 98)"


def test_a_privileged_port_without_permission_is_permission_error():
    if os.geteuid() == 0:
        pytest.skip("root may bind privileged ports")
    with pytest.raises(PermissionError) as caught:
        v.ActorRuntime(ACTOR, bind="127.0.0.1:1")
    assert str(caught.value) == "Permission denied (os error 13)"


@pytest.mark.parametrize("timeout", [0, -5, math.nan, 1e-9])
def test_next_task_waits_at_least_a_millisecond(timeout):
    actor = v.ActorRuntime(ACTOR)
    started = time.monotonic()
    assert actor.next_task(timeout) is None
    elapsed = time.monotonic() - started
    assert 0.001 <= elapsed < 1.0


@pytest.mark.parametrize("timeout, error, text", [
    (math.inf, ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (2.0**64, ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (None, TypeError, "argument 'timeout_seconds': must be real number, not NoneType"),
])
def test_next_task_timeout_errors(timeout, error, text):
    with pytest.raises(error) as caught:
        v.ActorRuntime(ACTOR).next_task(timeout_seconds=timeout)
    assert str(caught.value) == text


def test_next_task_waits_its_whole_timeout_when_idle():
    started = time.monotonic()
    assert v.ActorRuntime(ACTOR).next_task(0.2) is None
    assert time.monotonic() - started >= 0.2


COMPLETE_AND_FAIL_ERRORS = [
    (lambda a: a.complete(v.Id(TASK), b"", []), TypeError, "argument 'task_id': 'Id' object cannot be cast as 'str'"),
    (lambda a: a.complete("xyz", b"", []), ValueError, "invalid task id: xyz"),
    (lambda a: a.complete(TASK, "body", []), BufferError,
     "expected a contiguous bytes-like object, got str: a bytes-like object is required, not 'str'"),
    (lambda a: a.complete(TASK, b"", 5), TypeError, "'int' object is not iterable"),
    (lambda a: a.fail(TASK, "usererror", "m"), RuntimeError, "unknown error kind: usererror"),
    (lambda a: a.fail(TASK, "userexception", "m"), RuntimeError, "unknown error kind: userexception"),
    (lambda a: a.fail("bad", "usererror", "m"), ValueError, "invalid task id: bad"),
    (lambda a: a.fail("bad", 5, "m"), TypeError, "argument 'kind': 'int' object cannot be cast as 'str'"),
    (lambda a: a.fail(TASK, "Internal", "m", 5), TypeError, "argument 'traceback': 'int' object cannot be cast as 'str'"),
    (lambda a: a.fail(TASK, "Internal"), TypeError, "ActorRuntime.fail() missing 1 required positional argument: 'message'"),
    (lambda a: a.begin_shutdown(1), TypeError, "ActorRuntime.begin_shutdown() takes 0 positional arguments but 1 was given"),
]


@pytest.mark.parametrize("call, error, text", COMPLETE_AND_FAIL_ERRORS, ids=[t for *_, t in COMPLETE_AND_FAIL_ERRORS])
def test_complete_and_fail_errors(call, error, text):
    actor = v.ActorRuntime(ACTOR)
    with pytest.raises(error) as caught:
        call(actor)
    assert str(caught.value) == text
    assert json.loads(actor.introspect())["completed"] == 0


def test_results_for_unknown_ids_are_stored_and_swept_by_age():
    kept = v.ActorRuntime(ACTOR)
    swept = v.ActorRuntime(ACTOR, store_ttl_seconds=0)
    for actor in (kept, swept):
        actor.complete(TASK, b"result", [])
        actor.fail(v.new_id().hex, "Internal", "m", None)
    assert kept.sweep_expired() == 0
    assert swept.sweep_expired() == 2
    assert json.loads(kept.introspect())["completed"] == 1


def test_begin_shutdown_stops_new_connections_but_not_open_ones():
    actor = v.ActorRuntime(ACTOR)
    host, port = actor.endpoint.split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=5)
    conn.request("GET", "/health")
    conn.getresponse().read()
    assert actor.begin_shutdown() is None and actor.begin_shutdown() is None
    assert actor.shutting_down
    started = time.monotonic()
    assert actor.next_task(timeout_seconds=10) is None
    assert time.monotonic() - started < 1
    assert eventually(lambda: refused(actor.endpoint))
    conn.request("GET", "/health")
    health = json.loads(conn.getresponse().read())
    assert health["shutting_down"] is True and health["status"] == "ok"


def test_dropping_the_object_closes_the_listener():
    actor = v.ActorRuntime(ACTOR)
    endpoint = actor.endpoint
    del actor
    gc.collect()
    assert eventually(lambda: refused(endpoint))


def test_introspect_is_the_document_get_introspect_serves():
    with manual_actor() as (actor, host):
        host.call("echo", 1)
        assert host.client.get_text(actor.endpoint, "/introspect") == actor.introspect()
        assert json.loads(actor.introspect())["queued"] == 1


def test_complete_and_fail_after_shutdown_are_still_stored():
    with manual_actor() as (actor, host):
        ref = host.call("echo", 1)
        task = next_task(actor)
        actor.begin_shutdown()
        with pytest.raises(v.ActorDied):
            host.get(ref)
        actor.complete(task.task_id.hex, b"late", [])
        assert host.client.fetch(ref, 5)[0].to_bytes() == b"late"
