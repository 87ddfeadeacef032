import importlib
import inspect
import os
import re
import subprocess
import sys
import textwrap
import weakref

import pytest

import velmora._velmora as v
from hosting import manual_actor, next_task

ALL_NAMES = [
    "__doc__", "version", "VelmoraError", "ProtocolError", "MessageTooLarge", "Frame", "Limits", "Decoder",
    "encode_message", "decode_message", "bench_decode_native", "RemoteCallError", "UserCodeError", "ObjectLost",
    "ActorDied", "NotFound", "Backpressure", "ActorRuntime", "Task", "ClientRuntime", "OwnerRef", "ClusterState",
    "CollectiveRegistry", "detect_gpus", "detect_cpus", "Id", "new_id",
]
CLASSES = ["Frame", "Limits", "Decoder", "ActorRuntime", "Task", "ClientRuntime", "OwnerRef", "ClusterState",
           "CollectiveRegistry", "Id"]

EXCEPTIONS = [
    ("VelmoraError", Exception, "Base class for every velmora error."),
    ("ProtocolError", "VelmoraError", "The peer sent something that does not conform to the velmora wire protocol."),
    ("MessageTooLarge", "ProtocolError", "A message exceeded the configured size limits."),
    ("RemoteCallError", "VelmoraError", "A call failed on the remote actor."),
    ("UserCodeError", "RemoteCallError", "The user's method raised. The remote traceback is attached."),
    ("ObjectLost", "RemoteCallError", "The result was evicted, expired, or its owner restarted."),
    ("ActorDied", "RemoteCallError", "The target actor is no longer alive."),
    ("NotFound", "RemoteCallError", "No such actor, task or method."),
    ("Backpressure", "RemoteCallError", "The target is over its queue or memory watermark."),
]


def test_all_lists_the_published_names_in_their_fixed_order():
    assert v.__all__ == ALL_NAMES
    assert all(hasattr(v, n) for n in v.__all__)


def test_version_docstring_and_no_dunder_version():
    assert v.version == "0.2.0"
    assert not hasattr(v, "__version__")
    assert "native core of velmora" in v.__doc__


def test_second_initialisation_returns_the_same_module():
    first = sys.modules.pop("velmora._velmora")
    try:
        again = importlib.import_module("velmora._velmora")
        assert again is first
        assert importlib.reload(again) is first
        assert len(again.__all__) == len(ALL_NAMES)
    finally:
        sys.modules["velmora._velmora"] = first


@pytest.mark.parametrize("name, base, doc", EXCEPTIONS)
def test_exception_types(name, base, doc):
    exc = getattr(v, name)
    base = getattr(v, base) if isinstance(base, str) else base
    assert exc.__bases__ == (base,)
    assert (exc.__module__, exc.__name__, exc.__doc__) == ("_velmora", name, doc)
    assert str(exc("the message")) == "the message"


def test_exception_hierarchy_answers_handlers_as_expected():
    assert issubclass(v.MessageTooLarge, v.ProtocolError) and issubclass(v.MessageTooLarge, v.VelmoraError)
    assert issubclass(v.ActorDied, v.RemoteCallError) and not issubclass(v.ActorDied, v.ProtocolError)


def test_internal_failure_is_outside_exception():
    failure = internal_failure()
    assert failure.__bases__ == (BaseException,)
    assert not issubclass(failure, Exception) and failure.__module__ == "_velmora"
    assert failure not in [getattr(v, n) for n in v.__all__ if n != "__doc__"]


def internal_failure():
    """The internal-failure type, as a Decoder used from another thread raises it."""
    import threading
    decoder = v.Decoder()
    caught = []

    def use():
        try:
            decoder.buffered
        except BaseException as e:  # noqa: B036 - the point is that it is not an Exception
            caught.append(type(e))
    t = threading.Thread(target=use)
    t.start()
    t.join()
    return caught[0]


# The public members of each class: a method, property or static method too many or too few shows here.
PUBLIC_MEMBERS = {
    "Frame": {"to_bytes"},
    "Limits": {"default", "max_header_len", "max_frames", "max_frame_len", "max_message_len"},
    "Decoder": {"feed", "next_message", "buffered", "at_message_boundary", "poisoned"},
    "ActorRuntime": {"next_task", "complete", "fail", "begin_shutdown", "introspect", "sweep_expired", "endpoint",
                     "actor_id", "shutting_down"},
    "Task": {"task_id", "method", "body", "frames"},
    "ClientRuntime": {"register_actor", "forget_actor", "endpoint_of", "submit", "fetch", "wait", "release",
                      "transport_stats", "get_text", "caller_id"},
    "OwnerRef": {"task_id", "actor_id", "endpoint"},
    "ClusterState": {"register_node", "place", "place_gang", "gang_capacity", "add_actor", "note_actor_died",
                     "set_actor_endpoint", "remove_actor", "actor_by_name", "actor", "actors", "nodes", "heartbeat",
                     "dead_nodes", "remove_node", "release"},
    "CollectiveRegistry": {"create", "info", "destroy", "group_ids", "acknowledge", "break_group", "groups_with",
                           "begin_rebuild", "rendezvous_for", "replace_member"},
    "Id": {"nil", "is_nil", "hex"},
}


@pytest.fixture(scope="module")
def instances():
    """One instance of every class, Task included (it comes only from next_task)."""
    with manual_actor() as (actor, host):
        host.client.submit(host.actor_id, "m", b"", [])
        yield {
            "Frame": v.Frame(b"x"), "Limits": v.Limits(), "Decoder": v.Decoder(), "ActorRuntime": actor,
            "Task": next_task(actor), "ClientRuntime": host.client,
            "OwnerRef": v.OwnerRef(v.new_id().hex, host.actor_id, actor.endpoint), "ClusterState": v.ClusterState(),
            "CollectiveRegistry": v.CollectiveRegistry(), "Id": v.new_id(),
        }


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final(name):
    cls = getattr(v, name)
    assert cls.__module__ == "velmora._velmora"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls) and cls.__weakrefoffset__ == 0
    # Shared by every user of the module in the process: nobody may patch a class for the others.
    # (A fresh name, so that a class that did take it changes nothing another test sees.)
    with pytest.raises(TypeError, match="immutable type"):
        cls.patched_by_a_test = None
    assert {m for m in dir(cls) if not m.startswith("_")} == PUBLIC_MEMBERS[name]


@pytest.mark.parametrize("name", CLASSES)
def test_instances_have_no_dict_and_no_weak_references(instances, name):
    obj = instances[name]
    assert type(obj) is getattr(v, name)
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


# Docstrings whose text, line breaks included, is fixed as it stands (one line of 74 characters).
VERBATIM_DOCSTRINGS = {"OwnerRef"}


def documented():
    """Every class, function, method and property of the module (the exception types' one-line
    docstrings are given verbatim and are not wrapped)."""
    for name in ALL_NAMES[2:]:
        obj = getattr(v, name)
        if isinstance(obj, type) and issubclass(obj, BaseException):
            continue
        yield name, obj
        if isinstance(obj, type):
            yield from ((f"{name}.{m}", attr) for m, attr in vars(obj).items() if not m.startswith("__"))


@pytest.mark.parametrize("name, obj", list(documented()), ids=lambda x: x if isinstance(x, str) else "")
def test_docstring_lines_fit_73_columns(name, obj):
    if name in VERBATIM_DOCSTRINGS:
        pytest.skip("its line breaks are given verbatim")
    doc = inspect.getdoc(obj) or ""
    assert all(len(line) <= 73 for line in doc.splitlines()), doc


def attribute(path):
    obj = v
    for name in path.split("."):
        obj = getattr(obj, name)
    return obj


@pytest.mark.parametrize("path, signature", [
    ("Frame", "(data)"),
    ("Frame.to_bytes", "($self)"),
    ("Limits", "(max_header_len=None, max_frames=None, max_frame_len=None, max_message_len=None)"),
    ("Limits.default", "()"),
    ("Decoder", "(limits=None)"),
    ("Decoder.feed", "($self, data)"),
    ("Decoder.next_message", "($self)"),
    ("Id", "(value)"),
    ("Id.nil", "()"),
    ("Id.is_nil", "($self)"),
    ("encode_message", "(header, frames, limits=None)"),
    ("decode_message", "(data, limits=None)"),
    ("bench_decode_native", "(data, repeats=50)"),
    ("new_id", "()"),
    ("ActorRuntime", '(actor_id, bind="127.0.0.1:0", max_pending_calls=1000, store_max_bytes=None, '
                     'store_ttl_seconds=None, inline_threshold=...)'),
    ("ActorRuntime.next_task", "($self, timeout_seconds=0.2)"),
    ("ClientRuntime", "(connections_per_peer=4, request_timeout_seconds=300.0, max_retries=16)"),
    ("ClientRuntime.wait", "($self, refs, num_returns, timeout_seconds=300.0)"),
    ("OwnerRef", "(task_id, actor_id, endpoint)"),
    ("ClusterState", "(heartbeat_timeout_seconds=30.0)"),
    ("ClusterState.place", '($self, num_cpus=1.0, num_gpus=0.0, memory_bytes=0, strategy="SPREAD", custom=None)'),
    ("ClusterState.add_actor", "($self, actor_id, node_id, endpoint, num_cpus=1.0, num_gpus=0.0, memory_bytes=0, "
                               "gpu_ids=None, name=None, max_restarts=0, detached=False)"),
    ("CollectiveRegistry", "()"),
    ("CollectiveRegistry.create",
     '($self, group_id, members, backend="nccl", store_host="127.0.0.1", store_port=29500)'),
    ("CollectiveRegistry.replace_member", "($self, group_id, old, new, node_id, gpu_ids)"),
])
def test_text_signatures(path, signature):
    assert attribute(path).__text_signature__ == signature


# The docstrings callers read, with the line breaks inside paragraphs undone; "…" stands for wording
# of our own. None: a member with only its signature. "": a property without a docstring.
DOCSTRINGS = [
    ("Frame", "…\n\nCloning a `Frame` (or handing it to several consumers) only bumps a refcount; the underlying "
              "bytes are never duplicated."),
    ("Frame.to_bytes", "Copy the contents out into a regular Python `bytes` object.\n\nOnly for tests and small "
                       "payloads; the whole point of `Frame` is to avoid this."),
    ("Limits", "Limits applied by a [`Decoder`], exposed so tests can shrink them."),
    ("Limits.default", None),
    ("Limits.max_header_len", ""),
    ("Limits.max_frames", ""),
    ("Limits.max_frame_len", ""),
    ("Limits.max_message_len", ""),
    ("Decoder.feed", "Append bytes to the internal buffer."),
    ("Decoder.next_message", "Pop the next complete message, or `None` if more bytes are needed."),
    ("Decoder.buffered", "Bytes buffered but not yet consumed."),
    ("Decoder.at_message_boundary", "True when no partial message is in flight."),
    ("Decoder.poisoned", ""),
    ("encode_message", "Encode a header plus frames into a single wire buffer."),
    ("decode_message", "Decode exactly one message from a complete buffer.\n\nReturns `(header_bytes, [Frame, ...])`.…"),
    ("bench_decode_native", "Decode `repeats` copies of `data` on a dedicated native thread and return the median "
                            "duration in seconds.\n\nThe calling thread drops the GIL for the whole run, and the worker "
                            "thread never acquires it, so the result is unaffected by other Python threads. …"),
    ("Id", "A 128-bit velmora identifier."),
    ("Id.nil", None),
    ("Id.is_nil", None),
    ("Id.hex", ""),
    ("new_id", "Allocate a fresh, process-unique identifier."),
    ("ActorRuntime", "The actor-side runtime, as seen from Python."),
    ("ActorRuntime.next_task", "Wait for the next call, giving up after `timeout_seconds`.…"),
    ("ActorRuntime.endpoint", "`host:port` this actor is reachable at. Reported back to the node agent."),
    ("Task", "A call handed to the Python executor thread."),
    ("Task.body", "The pickle body of the call arguments."),
    ("OwnerRef", "A reference to a result that lives in the actor that produced it.…"),
    ("ClusterState", "The head's bookkeeping, as seen from Python."),
    ("ClusterState.place", "Reserve resources for one actor. Returns `(node_id, endpoint, gpu_ids)`."),
    ("ClusterState.note_actor_died", "Record a death; returns True if the actor should be restarted."),
    ("ClusterState.remove_node", "Drop a node; returns the actors that died with it."),
    ("ClusterState.release", None),
    ("CollectiveRegistry", "The head's registry of collective groups."),
    ("CollectiveRegistry.create", "Validate a membership and assign ranks.\n\n"
                                  "`members` is a list of `(actor_id, num_gpus, node_id, gpu_ids, alive)`."),
    ("CollectiveRegistry.info", None),
    ("CollectiveRegistry.rendezvous_for", "Everything a member needs in order to call `init_process_group`."),
]


@pytest.mark.parametrize("path, expected", DOCSTRINGS, ids=[path for path, _ in DOCSTRINGS])
def test_docstrings(path, expected):
    doc = attribute(path).__doc__
    if expected is None or doc is None:
        assert doc == expected
        return
    unwrapped = "\n\n".join(" ".join(p.split("\n")) for p in doc.split("\n\n"))
    assert re.fullmatch(".+".join(map(re.escape, expected.split("…"))), unwrapped, re.S), doc


def test_functions_are_builtins_of_the_module():
    for name in ["encode_message", "decode_message", "bench_decode_native", "new_id"]:
        fn = getattr(v, name)
        assert type(fn).__name__ == "builtin_function_or_method"
        assert (fn.__name__, fn.__module__) == (name, "velmora._velmora")


def test_only_the_initialiser_is_exported():
    nm = subprocess.run(["nm", "-D", "--defined-only", v.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in nm.stdout.splitlines()] == ["PyInit__velmora"]


def test_import_and_codec_work_start_no_runtime_thread():
    # In a fresh process: other tests of this run start the runtime.
    code = textwrap.dedent("""
        import pathlib
        import velmora._velmora as v
        v.decode_message(v.encode_message(b"h", [b"f"]))
        v.new_id()
        names = (p.read_text().strip() for p in pathlib.Path("/proc/self/task").glob("*/comm"))
        print([n for n in names if n == "velmora-io"])
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.stdout.strip() == "[]"


SUBINTERPRETER_IMPORT = """
import os, sys
sys.path[:] = {path!r}
try:
    import velmora._velmora
    outcome = "imported"
except ImportError as e:
    outcome = "ImportError: " + str(e)
os.write({fd}, outcome.encode())
"""


def interpreter_kinds():
    """(create, run) for an isolated and a legacy sub-interpreter: the first is refused by the
    interpreter itself, the second reaches the module's own check."""
    try:
        import _interpreters as interp  # 3.13
        return interp, [lambda: interp.create("isolated"), lambda: interp.create("legacy")], interp.exec
    except ImportError:
        import _xxsubinterpreters as interp  # 3.12
        return interp, [lambda: interp.create(isolated=True), lambda: interp.create(isolated=False)], interp.run_string


@pytest.mark.parametrize("kind", [0, 1], ids=["isolated", "legacy"])
def test_import_from_a_sub_interpreter_is_refused(kind):
    interp, creators, run = interpreter_kinds()
    read_end, write_end = os.pipe()
    sub = creators[kind]()
    try:
        run(sub, SUBINTERPRETER_IMPORT.format(path=sys.path, fd=write_end))
    finally:
        interp.destroy(sub)
        os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        outcome = pipe.read().decode()
    assert outcome.startswith("ImportError: ") and "sub" in outcome and "interpreters" in outcome
    assert bytes(v.Frame(b"still works")) == b"still works"


def test_fresh_process_import_publishes_the_same_surface():
    code = textwrap.dedent("""
        import velmora._velmora as v
        print(v.__all__)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.stdout.strip() == repr(v.__all__)
