"""A peer that speaks HTTP/1.1 to an actor host over a raw socket, so that it can send what no
well-behaved client would: lying lengths, bodies that stop midway, heads that never end."""
import socket
import struct

MAGIC = b"VLM1"
TIMEOUT_SECONDS = 10.0
# Lines of a chunked body that go on for as long as their sender likes: how each opens, and the
# byte it then repeats.
ENDLESS_CHUNKED_LINES = {
    "chunk extension": (b"1;", b"a"),
    "chunk size": (b"1", b"0"),
    "trailer field": (b"0\r\nX-Trailer: ", b"a"),
}


def framed(header, frame_lengths, payload=b"", header_len=None):
    """The prefix and length table of a framed message (declaring `header_len` when given), then
    the header and whatever bytes follow it."""
    declared = len(header) if header_len is None else header_len
    return MAGIC + struct.pack(">II", declared, len(frame_lengths)) + b"".join(
        struct.pack(">I", n) for n in frame_lengths) + header + payload


def post_head(path, content_length):
    return f"POST {path} HTTP/1.1\r\nHost: actor\r\nContent-Length: {content_length}\r\n\r\n".encode()


def post(path, body):
    return post_head(path, len(body)) + body


def get(path):
    return f"GET {path} HTTP/1.1\r\nHost: actor\r\n\r\n".encode()


def chunked_post_head(path):
    return f"POST {path} HTTP/1.1\r\nHost: actor\r\nTransfer-Encoding: chunked\r\n\r\n".encode()


def connect(endpoint):
    host, port = endpoint.rsplit(":", 1)
    return socket.create_connection((host, int(port)), timeout=TIMEOUT_SECONDS)


def read_response(sock):
    """(status, body) of the next response, or None when the peer closes before one arrives."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {name.strip().lower(): value.strip() for name, value in (line.split(":", 1) for line in lines[1:])}
    length = int(fields.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        body += chunk
    return int(lines[0].split()[1]), body[:length].decode("utf-8", "replace")


def closed_by_peer(sock):
    """True once the peer has ended the connection (whatever it said before)."""
    try:
        while sock.recv(65536):
            pass
    except ConnectionResetError:
        pass
    return True


def send_repeated(sock, byte, total):
    """Sends `byte` over and over, `total` bytes in all, unless the peer ends the connection first;
    returns how many were sent."""
    block = memoryview(byte * 65536)
    sent = 0
    try:
        while sent < total:
            sent += sock.send(block[:total - sent])
    except (BrokenPipeError, ConnectionResetError):
        pass
    return sent
