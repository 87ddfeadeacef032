import struct
import threading

import pytest

import velmora._velmora as v
from pybuffer import address

DEFAULT_REPR = ("Limits(max_header_len=1048576, max_frames=4096, max_frame_len=4294967296, "
                "max_message_len=8589934592)")


def encoded(header=b"hdr", frames=(b"one", b"two")):
    return v.encode_message(header, list(frames))


# Limits

def test_limits_defaults_and_representation():
    assert repr(v.Limits()) == repr(v.Limits.default()) == repr(v.Limits().default()) == DEFAULT_REPR
    limits = v.Limits(1, 2, None, max_message_len=4)
    assert (limits.max_header_len, limits.max_frames, limits.max_frame_len, limits.max_message_len) == \
        (1, 2, 4294967296, 4)


def test_limits_are_read_only():
    with pytest.raises(AttributeError):
        v.Limits().max_frames = 3


# encode_message / decode_message

@pytest.mark.parametrize("header, frames", [
    (b"hdr", [b"one", b"", b"three"]),
    (b"", []),
    (b"", [b""]),
    (bytearray(b"h"), [memoryview(b"m"), v.Frame(b"f")]),
])
def test_round_trip(header, frames):
    got_header, got_frames = v.decode_message(v.encode_message(header, frames))
    assert type(got_header) is bytes and got_header == bytes(header)
    assert [type(f) for f in got_frames] == [v.Frame] * len(frames)
    assert [bytes(f) for f in got_frames] == [bytes(f) for f in frames]
    assert all(memoryview(f).readonly for f in got_frames)


def test_encoded_layout():
    assert encoded(b"H", [b"ab"]) == b"VLM1" + struct.pack(">III", 1, 1, 2) + b"H" + b"ab"


@pytest.mark.parametrize("as_input", [bytes, v.Frame, bytearray], ids=["bytes", "Frame", "bytearray"])
def test_decoded_frames_lie_back_to_back_in_one_buffer(as_input):
    frames = [b"a" * 10, b"b" * 1000, b"", b"c" * 7]
    _, got = v.decode_message(as_input(encoded(b"header", frames)))
    addresses = [address(f) for f in got if len(f)]
    lengths = [len(f) for f in got if len(f)]
    assert addresses == [addresses[0] + sum(lengths[:i]) for i in range(len(lengths))]


def test_decode_copies_even_a_frame():
    source = v.Frame(encoded(b"", [b"payload"]))
    _, (frame,) = v.decode_message(source)
    assert not address(source) <= address(frame) < address(source) + len(source)


def test_limits_smaller_than_the_message():
    with pytest.raises(v.MessageTooLarge, match="^too many frames: 1 exceeds limit of 0$"):
        v.encode_message(b"", [b"x"], v.Limits(max_frames=0))
    with pytest.raises(v.MessageTooLarge, match="^frame 0 too large: 3 bytes exceeds limit of 2$"):
        v.decode_message(encoded(), limits=v.Limits(max_frame_len=2))


def test_bad_magic_is_a_protocol_error_and_not_too_large():
    with pytest.raises(v.ProtocolError) as caught:
        v.decode_message(b"XXXX" + bytes(8))
    assert not isinstance(caught.value, v.MessageTooLarge)
    assert str(caught.value) == "bad magic: expected [86, 76, 77, 49], found [88, 88, 88, 88]"


@pytest.mark.parametrize("data, text", [
    (b"", "incomplete message: buffer does not contain a whole frame"),
    (encoded()[:-1], "incomplete message: buffer does not contain a whole frame"),
    (encoded() + b"xyz", "trailing garbage: 3 bytes left after the message"),
])
def test_decode_needs_exactly_one_whole_message(data, text):
    with pytest.raises(ValueError) as caught:
        v.decode_message(data)
    assert str(caught.value) == text


@pytest.mark.parametrize("call", [
    lambda: v.decode_message("not bytes", 5),
    lambda: v.encode_message("not bytes", 5, limits=5),
], ids=["decode", "encode"])
def test_limits_type_is_checked_before_the_data(call):
    with pytest.raises(TypeError, match="^argument 'limits': 'int' object cannot be cast as 'Limits'$"):
        call()


def test_unusable_header_is_a_buffer_error():
    with pytest.raises(BufferError):
        v.encode_message("text", [])


# Decoder

def test_decoder_one_byte_at_a_time():
    data = encoded()
    decoder = v.Decoder()
    boundaries = []
    for i, byte in enumerate(data):
        boundaries.append(decoder.at_message_boundary)
        decoder.feed(bytes([byte]))
        result = decoder.next_message()
        if i < len(data) - 1:
            assert result is None
    assert result[0] == b"hdr" and [bytes(f) for f in result[1]] == [b"one", b"two"]
    assert all(boundaries[:12]) and not any(boundaries[13:])
    assert decoder.at_message_boundary and decoder.buffered == 0


def test_buffered_falls_as_pieces_are_consumed():
    data = encoded()
    decoder = v.Decoder()
    decoder.feed(data[:14])  # the prefix, then two bytes of the length table
    assert decoder.buffered == 14
    assert decoder.next_message() is None
    assert decoder.buffered == 2 and not decoder.at_message_boundary


def test_two_messages_in_one_feed_come_out_one_by_one():
    decoder = v.Decoder()
    decoder.feed(encoded(b"first") + encoded(b"second"))
    assert decoder.next_message()[0] == b"first"
    assert decoder.next_message()[0] == b"second"
    assert decoder.next_message() is None


def test_frames_keep_their_bytes_while_more_is_fed():
    decoder = v.Decoder()
    decoder.feed(encoded(b"", [b"stable"]))
    _, (frame,) = decoder.next_message()
    decoder.feed(encoded(b"", [b"x" * 100000]))
    assert decoder.next_message() is not None
    assert bytes(frame) == b"stable"


def test_a_framing_error_poisons_the_decoder_for_good():
    decoder = v.Decoder(v.Limits(max_header_len=2))
    decoder.feed(encoded())
    with pytest.raises(v.MessageTooLarge, match="^header too large: 3 bytes exceeds limit of 2$"):
        decoder.next_message()
    assert decoder.poisoned
    before = decoder.buffered
    decoder.feed(b"more")
    assert decoder.buffered == before + 4
    with pytest.raises(v.ProtocolError, match="^decoder is poisoned by a previous fatal error$"):
        decoder.next_message()


def run_in_thread(fn):
    outcome = []

    def target():
        try:
            outcome.append(("ok", fn()))
        except BaseException as e:  # noqa: B036 - the internal failure is not an Exception
            outcome.append(("raised", e))
    t = threading.Thread(target=target)
    t.start()
    t.join()
    return outcome[0]


@pytest.mark.parametrize("use", [
    lambda d: d.next_message(),
    lambda d: d.feed(b"abc"),
    lambda d: d.buffered,
    lambda d: d.poisoned,
], ids=["next_message", "feed", "buffered", "poisoned"])
def test_decoder_is_bound_to_its_thread(use):
    decoder = v.Decoder()
    decoder.feed(encoded()[:5])
    kind, error = run_in_thread(lambda: use(decoder))
    assert kind == "raised" and not isinstance(error, Exception)
    assert "Decoder" in str(error) and "another thread" in str(error)
    assert decoder.buffered == 5 and decoder.next_message() is None


def test_a_later_thread_is_not_taken_for_the_ended_creator(monkeypatch):
    # The system hands an ended thread's handle to the next thread it starts.
    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: seen.append(str(u.exc_value)))
    _, decoder = run_in_thread(v.Decoder)
    box = [decoder]
    del decoder
    kind, error = run_in_thread(lambda: box[0].buffered)
    assert kind == "raised" and "another thread" in str(error)
    run_in_thread(box.clear)
    assert len(seen) == 1 and "dropped on another thread" in seen[0]


def test_dropping_a_decoder_on_another_thread_warns(monkeypatch):
    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: seen.append(str(u.exc_value)))
    box = [v.Decoder()]
    run_in_thread(box.clear)
    assert len(seen) == 1 and "Decoder" in seen[0] and "dropped on another thread" in seen[0]
    run_in_thread(lambda: v.Decoder() and None)  # made and dropped on one thread: no warning
    assert len(seen) == 1
