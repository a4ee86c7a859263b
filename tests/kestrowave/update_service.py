"""A stand-in for the update service, on 127.0.0.1 only, for the update notice's tests.

    update_service.py CERTIFICATE KEY STATUS REPLY_HEX [hold]

Serves HTTPS with the given certificate and answers every request with STATUS and the bytes of
REPLY_HEX as its body. With "hold" it keeps every request waiting until a line "release" arrives
on its standard input. It reports on its standard output, one line each:

    port N               listening
    request HEX          every byte of a request (head and body) as it arrived
    no-request           a client left before its request was complete (a client that
                         rejects the certificate leaves during or right after the handshake)
    closed               a client closed a waiting request
    answered             a reply went out

It ends when its standard input ends.
"""

import os
import select
import socket
import ssl
import sys
import threading

MAX_HEAD = 64 * 1024
MAX_BODY = 64 * 1024

certificate, key, status, reply_hex = sys.argv[1:5]
hold = sys.argv[5:] == ["hold"]
reply = bytes.fromhex(reply_hex)
released = threading.Event()
output_lock = threading.Lock()


def report(line):
    with output_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk or len(data) > MAX_HEAD:
            return None
        data += chunk

    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = min(int(value.strip()), MAX_BODY)

    while len(body) < length:
        chunk = connection.recv(4096)
        if not chunk:
            break
        body += chunk

    return head + b"\r\n\r\n" + body


def wait_for_release(connection):
    """True once released; False when the client closes the connection first."""
    while not released.wait(0.05):
        readable, _, _ = select.select([connection], [], [], 0)
        # The client sends nothing more: readable means it closed the connection.
        if readable and connection.recv(1) == b"":
            return False
    return True


def serve(raw, context):
    request = None
    try:
        with context.wrap_socket(raw, server_side=True) as connection:
            request = read_request(connection)
            if request is None:
                report("no-request")
                return
            report("request " + request.hex())

            if hold and not wait_for_release(connection):
                report("closed")
                return

            connection.sendall(b"HTTP/1.1 %s Reply\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                               % (status.encode(), len(reply)) + reply)
            report("answered")
    except OSError:  # ssl.SSLError included
        report("closed" if request is not None else "no-request")


def read_commands():
    for line in sys.stdin:
        if line.strip() == "release":
            released.set()
    os._exit(0)


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=read_commands, daemon=True).start()
    report("port %d" % listener.getsockname()[1])

    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw, context), daemon=True).start()


main()
