"""Task: what next_task hands out. Not constructible; every access builds new objects over the
call's own bytes."""
import pytest

import velmora._velmora as v
from hosting import manual_actor, next_task
from pybuffer import request


@pytest.fixture
def task():
    with manual_actor() as (actor, host):
        host.client.submit(host.actor_id, "step", b"the body", [b"first", bytearray(b"second")])
        yield next_task(actor)


def test_properties(task):
    assert isinstance(task.task_id, v.Id) and not task.task_id.is_nil()
    assert task.method == "step"
    assert task.body.to_bytes() == b"the body"
    assert [f.to_bytes() for f in task.frames] == [b"first", b"second"]
    assert all(type(f) is v.Frame for f in task.frames)


def test_each_access_builds_new_objects_over_the_same_bytes(task):
    assert task.body is not task.body
    assert request(task.body) == request(task.body)
    assert task.frames is not task.frames
    assert [request(f) for f in task.frames] == [request(f) for f in task.frames]
    assert task.task_id is not task.task_id and task.task_id == task.task_id


def test_repr(task):
    assert repr(task) == f"Task(task_id={task.task_id.hex}, method='step', frames=2)"


def test_a_call_without_frames():
    with manual_actor() as (actor, host):
        host.client.submit(host.actor_id, "it's", b"", [])
        task = next_task(actor)
        assert len(task.body) == 0 and task.frames == []
        assert repr(task).endswith(", method='it's', frames=0)")


def test_not_constructible_and_read_only(task):
    with pytest.raises(TypeError):
        v.Task()
    with pytest.raises(AttributeError):
        task.method = "other"
