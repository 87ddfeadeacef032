import array
import gc

import pytest

import velmora._velmora as v
from pybuffer import PyBUF_WRITABLE, address, request


def test_frame_from_a_frame_shares_the_bytes():
    first = v.Frame(b"payload")
    second = v.Frame(first)
    assert address(second) == address(first) != 0
    assert bytes(second) == b"payload"


@pytest.mark.parametrize("make", [bytearray, memoryview, lambda b: array.array("B", b), bytes],
                         ids=["bytearray", "memoryview", "array", "bytes"])
def test_other_byte_input_is_copied_once(make):
    source = make(b"abc")
    frame = v.Frame(source)
    assert address(frame) != address(source)
    if isinstance(source, bytearray):
        source[:] = b"xyz"
    assert frame.to_bytes() == b"abc"


@pytest.mark.parametrize("value, text", [
    ("abc", "expected a contiguous bytes-like object, got str: a bytes-like object is required, not 'str'"),
    (5, "expected a contiguous bytes-like object, got int: a bytes-like object is required, not 'int'"),
    (memoryview(b"abcdef")[::2], "expected a contiguous bytes-like object, got memoryview: "),
])
def test_unusable_input_is_a_buffer_error(value, text):
    with pytest.raises(BufferError) as caught:
        v.Frame(value)
    assert str(caught.value).startswith(text)


def test_failure_inside_the_buffer_export_is_reported_in_the_text():
    class Broken:
        def __buffer__(self, flags):
            raise ValueError("no buffer today")
    with pytest.raises(BufferError, match="^expected a contiguous bytes-like object, got Broken: no buffer today$"):
        v.Frame(Broken())


def test_memoryview_is_read_only_bytes_of_the_frame_length():
    frame = v.Frame(b"abcd")
    view = memoryview(frame)
    assert (view.readonly, view.format, view.itemsize, view.shape, view.ndim) == (True, "B", 1, (4,), 1)
    assert view.tobytes() == bytes(frame) == frame.to_bytes() == b"abcd"
    with pytest.raises(TypeError):
        view[0] = 1


def test_writable_request_is_refused():
    with pytest.raises(BufferError, match="^velmora frames are read-only; copy the array if you need to mutate it$"):
        request(v.Frame(b"abc"), PyBUF_WRITABLE)


def test_memoryview_keeps_the_bytes_after_the_frame_is_dropped():
    frame = v.Frame(bytearray(b"kept alive"))
    view = memoryview(frame)
    del frame
    gc.collect()
    assert view.tobytes() == b"kept alive"


def test_empty_frame():
    frame = v.Frame(b"")
    assert (len(frame), bool(frame), repr(frame)) == (0, False, "Frame(len=0)")
    assert memoryview(frame).tobytes() == b"" and bytes(frame) == b""


def test_length_truthiness_and_repr():
    frame = v.Frame(b"abc")
    assert (len(frame), bool(frame), repr(frame)) == (3, True, "Frame(len=3)")


def test_frames_have_identity_equality():
    a, b = v.Frame(b"x"), v.Frame(b"x")
    assert a != b and a == a
    assert hash(a) != hash(b)


# frames_from_py, seen through encode_message's `frames`

def test_frames_accept_any_iterable_in_order():
    def generate():
        yield b"a"
        yield bytearray(b"bc")
        yield v.Frame(b"def")
    header, frames = v.decode_message(v.encode_message(b"", generate()))
    assert [bytes(f) for f in frames] == [b"a", b"bc", b"def"]


def test_bytes_as_frames_iterates_integers_and_fails_on_the_first():
    with pytest.raises(BufferError, match="^expected a contiguous bytes-like object, got int: "):
        v.encode_message(b"", b"ab")


def test_a_non_iterable_raises_the_interpreters_type_error():
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        v.encode_message(b"", 5)


def test_an_error_of_the_iteration_itself_passes_unchanged():
    def failing():
        yield b"a"
        raise KeyError("mid-iteration")
    with pytest.raises(KeyError, match="mid-iteration"):
        v.encode_message(b"", failing())
