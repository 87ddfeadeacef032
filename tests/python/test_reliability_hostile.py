"""Hostile peers on raw sockets against an actor process: connections that never finish their head,
bodies that lie about their length or stop midway, garbage, truncated messages and oversized
length tables. The actor answers what can be answered, keeps serving its real clients meanwhile,
and once the hostile peers are gone its memory returns to about what it was when idle."""
import os
import threading
import time

from raw_peer import closed_by_peer, connect, framed, get, post, post_head, read_response
from reliability import MiB, SteadyCalls, actor_process, is_long, report

MALFORMED = "malformed velmora message: "
# Requests the actor answers with 400 on a connection that stays usable afterwards.
ANSWERED = [
    ("garbage body", post("/actor/call", b"GARB" + os.urandom(4096)),
     MALFORMED + "bad magic: expected [86, 76, 77, 49], found [71, 65, 82, 66]"),
    ("empty body", post("/actor/call", b""), "incomplete velmora message"),
    ("truncated message", post("/actor/call", framed(b"\x80", [1000, 5], b"x" * 600)), "incomplete velmora message"),
    ("truncated length table", post("/task/fetch", framed(b"", [7] * 100)[:200]), "incomplete velmora message"),
    ("too many frames", post("/actor/call", framed(b"", [0] * 4097)),
     MALFORMED + "too many frames: 4097 exceeds limit of 4096"),
    ("lengths past the message limit", post("/actor/call", framed(b"", [2**32 - 1] * 3)),
     MALFORMED + "message too large: 12884901885 bytes exceeds limit of 8589934592"),
    ("header length past its limit", post("/actor/call", framed(b"", [], header_len=2**20 + 1)),
     MALFORMED + "header too large: 1048577 bytes exceeds limit of 1048576"),
    ("undecodable header", post("/actor/call", framed(b"\xc1", [])), "undecodable header: "),
]
# Connections the peer drops in the middle of a request, or that cannot be answered at all.
DROPPED = [
    ("disconnect mid-body", post_head("/actor/call", 4 * MiB) + os.urandom(3 * MiB)),
    ("length of the largest message, few bytes", post_head("/actor/call", 2**33 + 16396) + os.urandom(65536)),
    ("chunked body cut short", b"POST /actor/call HTTP/1.1\r\nHost: actor\r\nTransfer-Encoding: chunked\r\n\r\n"
                               b"400000\r\n" + os.urandom(2 * MiB)),
]
REFUSED = [
    ("not HTTP at all", os.urandom(65536)),
    ("head past its limit", b"GET /health HTTP/1.1\r\nX-Filler: " + b"a" * 500000 + b"\r\n\r\n"),
]
SLOW_PEERS = 200
DRIBBLE_SECONDS = 0.1
SHORT_SECONDS, LONG_SECONDS = 3, 30
# After the peers go, the allocator may keep some of what their connections freed for reuse, but
# never the large request buffers, which go back to the system at once; and what remains in use
# (the resident size once the free lists are handed back) is what it was before, give or take the
# ids of released results the store remembers. A connection that leaked would hold its read buffer
# of 64 KiB at least, thousands of times over.
CACHED_MARGIN = 24 * MiB
IN_USE_MARGIN = 8 * MiB


def answered(endpoint, request, text):
    with connect(endpoint) as sock:
        sock.sendall(request)
        response = read_response(sock)
        assert response is not None and response[0] == 400 and response[1].startswith(text), response
        sock.sendall(get("/health"))
        response = read_response(sock)
        assert response is not None and response[0] == 200, "the connection did not stay usable"


def dropped(endpoint, request):
    with connect(endpoint) as sock:
        sock.sendall(request)


def refused(endpoint, request):
    with connect(endpoint) as sock:
        try:
            sock.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            return
        assert closed_by_peer(sock)


CASES = ([(name, answered, (request, text)) for name, request, text in ANSWERED]
         + [(name, dropped, (request,)) for name, request in DROPPED]
         + [(name, refused, (request,)) for name, request in REFUSED])


class Hostile(threading.Thread):
    """Runs every hostile case in turn until the time is up; an unexpected answer is a failure."""

    def __init__(self, endpoint, seconds):
        super().__init__(daemon=True)
        self.endpoint, self.seconds, self.rounds, self.failures = endpoint, seconds, 0, []

    def run(self):
        deadline = time.monotonic() + self.seconds
        while time.monotonic() < deadline:
            for name, case, arguments in CASES:
                try:
                    case(self.endpoint, *arguments)
                except (AssertionError, OSError) as error:
                    self.failures.append(f"{name}: {error!r}")
            self.rounds += 1


class SlowPeers(threading.Thread):
    """Connections that send their request a byte at a time and never finish it: half of them are
    stuck in the head, half in a body that declared a megabyte."""

    def __init__(self, endpoint, count):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.socks = [connect(endpoint) for _ in range(count)]
        for i, sock in enumerate(self.socks):
            sock.sendall(b"POST /actor/call HTTP/1.1\r\nX-Slow: " if i % 2 else post_head("/actor/call", MiB))
        self.sent = 0

    def run(self):
        while not self.stop.wait(DRIBBLE_SECONDS):
            for sock in self.socks:
                sock.sendall(b"a")
                self.sent += 1

    def close(self):
        self.stop.set()
        self.join(timeout=10)
        for sock in self.socks:
            sock.close()


def test_hostile_peers_leave_the_actor_serving_and_its_memory_idle(request):
    seconds = LONG_SECONDS if is_long(request) else SHORT_SECONDS
    with actor_process() as actor:
        warm = SteadyCalls(actor)
        warm.start()
        time.sleep(0.5)
        warm.stop.set()
        warm.join(timeout=10)
        actor.get(actor.call("trim_heap"))
        idle = actor.rss()

        steady, slow = SteadyCalls(actor), SlowPeers(actor.endpoint, SLOW_PEERS)
        hostile = [Hostile(actor.endpoint, seconds) for _ in range(4)]
        for thread in [steady, slow, *hostile]:
            thread.start()
        for thread in hostile:
            thread.join(timeout=seconds + 60)
        busy = actor.rss()
        slow.close()
        steady.stop.set()
        steady.join(timeout=15)
        after = actor.settled_rss(below=idle + CACHED_MARGIN, within_seconds=10)
        actor.get(actor.call("trim_heap"))
        in_use = actor.rss()
        stats = actor.introspect()
        peak = actor.peak_rss()

    report("hostile peers", seconds=seconds, hostile_rounds=sum(h.rounds for h in hostile),
           slow_peers=SLOW_PEERS, slow_bytes=slow.sent, calls_completed=steady.done,
           idle_rss_mib=round(idle / MiB, 1), busy_rss_mib=round(busy / MiB, 1),
           after_rss_mib=round(after / MiB, 1), in_use_after_mib=round(in_use / MiB, 1),
           peak_rss_mib=round(peak / MiB, 1))
    assert [f for h in hostile for f in h.failures] == []
    assert not any(h.is_alive() for h in hostile)
    assert steady.failures == [] and steady.done > 0
    assert stats["accepted"] == stats["completed"] == warm.done + steady.done + 2  # and the two trims
    assert after < idle + CACHED_MARGIN
    assert in_use < idle + IN_USE_MARGIN
