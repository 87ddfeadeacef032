"""Request bodies on raw sockets against an actor process: its memory follows the bytes that arrived,
never the length a peer declared, and a body whose message is already known to be bad (or already
whole) is read to its end without being kept, then answered as before on a connection that stays
usable."""
import pytest

from raw_peer import (ENDLESS_CHUNKED_LINES, chunked_post_head, closed_by_peer, connect, framed, get, post,
                      read_response, send_repeated)
from reliability import MiB, Memory, actor_process, is_long, report

GiB = 1024 * MiB
MALFORMED = "malformed velmora message: "
# The longest body a message can take under the default limits: prefix, a full length table, 8 GiB.
LARGEST_MESSAGE = 12 + 4 * 4096 + 8 * GiB
WORKERS = 4
STALLED_PEERS = 200
SENT_BY_EACH = 4096
# What one connection may cost beyond the bytes it sent: its read buffer, a body buffer sized by
# what arrived, its task. A declared length reserved up front would cost gigabytes.
PER_PEER_ADDRESS_SPACE = 1 * MiB
PER_PEER_RSS = 256 * 1024
# Allocator arenas and stacks that a burst of work may add to a warm process.
SLACK = 64 * MiB
# What one connection may hold of a chunked body's line while it waits for the line's end: about the
# read buffer's ceiling.
LINE_SLACK = 4 * MiB


def post_head_of(path, content_length, expect_continue=False):
    expect = "Expect: 100-continue\r\n" if expect_continue else ""
    return f"POST {path} HTTP/1.1\r\nHost: actor\r\n{expect}Content-Length: {content_length}\r\n\r\n".encode()


@pytest.fixture
def actor():
    """An actor process that has served calls and bodies on every worker (connections go to the
    workers in turn), so that the threads' allocator arenas exist before anything is measured."""
    with actor_process() as host:
        for i in range(20):
            assert host.get(host.call("echo", i)) == i
        for _ in range(WORKERS * 2):
            with connect(host.endpoint) as sock:
                sock.sendall(post("/actor/call", b"GARB" + bytes(MiB)))
                assert read_response(sock)[0] == 400
        yield host


def test_peers_declaring_huge_bodies_cost_only_what_they_sent(actor):
    memory = Memory(actor.pid)
    # A framing the decoder accepts, so that the server goes on waiting for the 8 GiB it announces.
    first_bytes = framed(b"", [2**32 - 1, 2**32 - 1]) + bytes(SENT_BY_EACH)
    peers = [connect(actor.endpoint) for _ in range(STALLED_PEERS)]
    try:
        for sock in peers:
            sock.sendall(post_head_of("/actor/call", LARGEST_MESSAGE, expect_continue=True))
        for sock in peers:
            # Its head has been read and its body is awaited.
            assert sock.recv(64).startswith(b"HTTP/1.1 100 Continue")
            sock.sendall(first_bytes)
        with connect(actor.endpoint) as other:
            other.sendall(get("/health"))
            assert read_response(other)[0] == 200
        address_space, rss = memory.growth()
    finally:
        for sock in peers:
            sock.close()
    report("stalled huge bodies", peers=STALLED_PEERS, address_space_mib=round(address_space / MiB, 1),
           rss_mib=round(rss / MiB, 1))
    assert address_space < STALLED_PEERS * PER_PEER_ADDRESS_SPACE + SLACK
    assert rss < STALLED_PEERS * PER_PEER_RSS + SLACK


BODIES = [
    ("wrong magic", b"GARB" + bytes(8),
     MALFORMED + "bad magic: expected [86, 76, 77, 49], found [71, 65, 82, 66]"),
    ("declared total above the limits", framed(b"", [2**32 - 1] * 3),
     MALFORMED + "message too large: 12884901885 bytes exceeds limit of 8589934592"),
    ("whole message, then more", framed(b"\xc1", []), "undecodable header: "),
]


@pytest.mark.parametrize("first_bytes, answer", [case[1:] for case in BODIES], ids=[case[0] for case in BODIES])
def test_a_body_past_its_message_is_read_without_being_kept(actor, request, first_bytes, answer):
    body_length = 2 * GiB + 1 if is_long(request) else 256 * MiB
    memory = Memory(actor.pid)
    block = memoryview(bytes(MiB))
    with connect(actor.endpoint) as sock:
        sock.sendall(post_head_of("/actor/call", body_length) + first_bytes)
        left = body_length - len(first_bytes)
        while left > 0:
            left -= sock.send(block[:left])
        status, text = read_response(sock)
        assert status == 400 and text.startswith(answer), (status, text)
        sock.sendall(get("/health"))
        assert read_response(sock)[0] == 200, "the connection did not stay usable"
    address_space, rss = memory.growth()
    report("body past its message", body_mib=body_length // MiB, address_space_mib=round(address_space / MiB, 1),
           rss_mib=round(rss / MiB, 1))
    assert address_space < SLACK
    assert rss < SLACK


@pytest.mark.parametrize("opening, repeated", ENDLESS_CHUNKED_LINES.values(), ids=ENDLESS_CHUNKED_LINES.keys())
def test_a_chunked_line_without_end_is_refused_at_the_read_buffers_ceiling(actor, request, opening, repeated):
    offered = 256 * MiB if is_long(request) else 64 * MiB
    memory = Memory(actor.pid)
    with connect(actor.endpoint) as sock:
        sock.sendall(chunked_post_head("/actor/call") + opening)
        sent = send_repeated(sock, repeated, offered)
        address_space, rss = memory.growth()
        report("chunked line without end", offered_mib=offered // MiB, sent_mib=round(sent / MiB, 1),
               address_space_mib=round(address_space / MiB, 1), rss_mib=round(rss / MiB, 1))
        assert rss < LINE_SLACK
        assert read_response(sock) == (400, "failed to read body: buffer overflow")
        assert closed_by_peer(sock)
    assert sent < offered
