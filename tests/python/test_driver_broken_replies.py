"""ClientRuntime against an owner whose replies break after the request has gone out: a head with a
field longer than a head may store, a body that stops coming, and a chunked body whose line never
ends. Every operation answers as it does for any failed exchange, within its own deadline, and the
same client goes on working with a sound actor afterwards."""
import os
import socket
import threading
import time

import pytest

import velmora._velmora as v
from hosting import Host, actor_in_thread
from raw_peer import ENDLESS_CHUNKED_LINES, send_repeated
from reliability import MiB, Memory, is_long, report

ACTOR = "fedcba9876543210fedcba9876543210"
REQUEST_TIMEOUT_SECONDS = 2.0
WAIT_SECONDS = 0.3
# How long the fake owner keeps a connection open after its reply, unless the client closes it.
HOLD_SECONDS = 10.0

FIELD_TOO_LONG = b"HTTP/1.1 200 OK\r\nX-Filler: " + b"a" * 70000 + b"\r\nContent-Length: 0\r\n\r\n"
STALLED_BODY = b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nVLM1"
CHUNKED_REPLY_HEAD = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
# What a driver may hold of a reply body's line while it waits for the line's end: about the read
# buffer's ceiling.
LINE_SLACK = 4 * MiB


class BrokenOwner:
    """Answers every request with `reply`, then with `repeated` over and over (`total` bytes of it)
    unless the client ends the connection first, then sends nothing more until the client closes
    the connection or HOLD_SECONDS pass."""

    def __init__(self, reply, repeated=b"", total=0):
        self.reply, self.repeated, self.total = reply, repeated, total
        self.sent = []  # per connection, how much of `total` went out
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.05)
        self.endpoint = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.accept_loop)]
        self.threads[0].start()

    def accept_loop(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            thread = threading.Thread(target=self.serve, args=(conn,))
            self.threads.append(thread)
            thread.start()

    def serve(self, conn):
        conn.settimeout(HOLD_SECONDS)
        with conn:
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                conn.sendall(self.reply)
                self.sent.append(send_repeated(conn, self.repeated, self.total))
                while not self.stop.is_set() and conn.recv(65536):
                    pass
            except OSError:
                pass

    def close(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=HOLD_SECONDS + 5)
        self.listener.close()


@pytest.fixture(scope="module")
def sound_actor():
    with actor_in_thread() as host:
        yield host


def failure_text(reply, endpoint, path):
    if reply is FIELD_TOO_LONG:
        return f"request to {endpoint}{path} failed: client error (SendRequest)"
    return f"request to {endpoint} timed out after 2s"


def submit(client, endpoint, reply):
    client.register_actor(ACTOR, endpoint)
    with pytest.raises(v.VelmoraError) as caught:
        client.submit(ACTOR, "m", b"", [])
    assert str(caught.value) == "transport failure: " + failure_text(reply, endpoint, "/actor/call")


def fetch(client, endpoint, reply):
    with pytest.raises(v.VelmoraError) as caught:
        client.fetch(v.OwnerRef(v.new_id().hex, ACTOR, endpoint), timeout_seconds=WAIT_SECONDS)
    assert str(caught.value) == "transport failure: " + failure_text(reply, endpoint, "/task/fetch")


def wait(client, endpoint, reply):
    ref = v.OwnerRef(v.new_id().hex, ACTOR, endpoint)
    started = time.monotonic()
    assert client.wait([ref], 1, timeout_seconds=WAIT_SECONDS) == ([], [ref])
    # At its own deadline, not when the stalled exchange would end.
    assert time.monotonic() - started < WAIT_SECONDS + 1.0


def release(client, endpoint, reply):
    assert client.release(v.OwnerRef(v.new_id().hex, ACTOR, endpoint)) is None


def get_text(client, endpoint, reply):
    with pytest.raises(v.VelmoraError) as caught:
        client.get_text(endpoint, "/health")
    assert str(caught.value) == failure_text(reply, endpoint, "/health")


@pytest.mark.parametrize("reply", [FIELD_TOO_LONG, STALLED_BODY], ids=["field too long", "stalled body"])
@pytest.mark.parametrize("operation", [submit, fetch, wait, release, get_text], ids=lambda f: f.__name__)
def test_broken_reply_fails_one_exchange_only(operation, reply, sound_actor):
    client = v.ClientRuntime(request_timeout_seconds=REQUEST_TIMEOUT_SECONDS)
    owner = BrokenOwner(reply)
    try:
        started = time.monotonic()
        operation(client, owner.endpoint, reply)
        assert time.monotonic() - started < REQUEST_TIMEOUT_SECONDS + 2.0
    finally:
        owner.close()
    sound = Host(sound_actor.actor_id, sound_actor.endpoint, client)
    assert sound.get(sound.call("add", 2, 3)) == 5


@pytest.mark.parametrize("opening, repeated", ENDLESS_CHUNKED_LINES.values(), ids=ENDLESS_CHUNKED_LINES.keys())
def test_a_reply_line_without_end_fails_the_exchange_and_drops_its_connection(request, opening, repeated):
    offered = 512 * MiB if is_long(request) else 64 * MiB
    client = v.ClientRuntime(request_timeout_seconds=REQUEST_TIMEOUT_SECONDS)
    owner = BrokenOwner(CHUNKED_REPLY_HEAD + opening, repeated, offered)
    memory = Memory(os.getpid())
    try:
        with pytest.raises(v.VelmoraError) as caught:
            client.fetch(v.OwnerRef(v.new_id().hex, ACTOR, owner.endpoint), timeout_seconds=WAIT_SECONDS)
        address_space, rss = memory.growth()
    finally:
        owner.close()
    report("reply line without end", offered_mib=offered // MiB, sent_mib=[round(n / MiB, 1) for n in owner.sent],
           address_space_mib=round(address_space / MiB, 1), rss_mib=round(rss / MiB, 1))
    assert str(caught.value) == (f"transport failure: request to {owner.endpoint}/task/fetch failed: "
                                 "failed to read the reply body: buffer overflow")
    assert rss < LINE_SLACK
    assert len(owner.sent) == 1 and owner.sent[0] < offered, "the connection was not dropped"
