"""The argument rules every callable shares, once over several callables."""
import pytest

import velmora._velmora as v

MESSAGE = v.encode_message(b"h", [b"f"])

TYPE_ERRORS = [
    # too many positional arguments
    (lambda: v.Frame(b"a", b"b"), "Frame.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: v.Limits(1, 2, 3, 4, 5), "Limits.__new__() takes from 0 to 4 positional arguments but 5 were given"),
    (lambda: v.Frame(b"").to_bytes(1), "Frame.to_bytes() takes 0 positional arguments but 1 was given"),
    (lambda: v.bench_decode_native(MESSAGE, 1, 2),
     "bench_decode_native() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: v.Decoder().feed(b"", b""), "Decoder.feed() takes 1 positional arguments but 2 were given"),
    # a keyword the callable does not have
    (lambda: v.Id(value="0" * 32, other=1), "Id.__new__() got an unexpected keyword argument 'other'"),
    (lambda: v.new_id(x=1), "new_id() got an unexpected keyword argument 'x'"),
    (lambda: v.Limits.default(limits=None), "Limits.default() got an unexpected keyword argument 'limits'"),
    # a parameter given by position and by keyword
    (lambda: v.encode_message(b"", [], header=b""), "encode_message() got multiple values for argument 'header'"),
    (lambda: v.Decoder(None, limits=None), "Decoder.__new__() got multiple values for argument 'limits'"),
    # missing required parameters
    (lambda: v.Frame(), "Frame.__new__() missing 1 required positional argument: 'data'"),
    (lambda: v.Id(), "Id.__new__() missing 1 required positional argument: 'value'"),
    (lambda: v.encode_message(),
     "encode_message() missing 2 required positional arguments: 'header' and 'frames'"),
    (lambda: v.decode_message(limits=None), "decode_message() missing 1 required positional argument: 'data'"),
    # the wrong type for text or for one of the module's classes
    (lambda: v.Id(5), "argument 'value': 'int' object cannot be cast as 'str'"),
    (lambda: v.Id(v.Id.nil()), "argument 'value': 'Id' object cannot be cast as 'str'"),
    (lambda: v.Decoder(limits=5), "argument 'limits': 'int' object cannot be cast as 'Limits'"),
    # the wrong type for an integer: the interpreter's own reason
    (lambda: v.Limits(max_frames=1.5), "argument 'max_frames': 'float' object cannot be interpreted as an integer"),
    (lambda: v.bench_decode_native(MESSAGE, "3"), "argument 'repeats': 'str' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("call, text", TYPE_ERRORS, ids=[t for _, t in TYPE_ERRORS])
def test_type_errors(call, text):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == text


OVERFLOW_ERRORS = [
    (lambda: v.Limits(max_header_len=-1), "can't convert negative int to unsigned"),
    (lambda: v.Limits(max_message_len=2**64), "int too big to convert"),
    (lambda: v.bench_decode_native("not bytes", -1), "can't convert negative int to unsigned"),
]


@pytest.mark.parametrize("call, text", OVERFLOW_ERRORS, ids=[t for _, t in OVERFLOW_ERRORS])
def test_unsigned_out_of_range_is_overflow_without_the_parameter_name(call, text):
    with pytest.raises(OverflowError) as caught:
        call()
    assert str(caught.value) == text


def test_unsigned_bounds_are_accepted():
    assert v.Limits(0, 2**64 - 1).max_frames == 2**64 - 1


def test_index_protocol_and_keywords_are_accepted():
    class Four:
        def __index__(self):
            return 4
    assert v.Limits(max_frames=Four()).max_frames == 4
    assert v.Frame(data=b"ab").to_bytes() == b"ab"
