#!/usr/bin/python3
"""An RTSP relay on 127.0.0.1 that loses RTP packets over UDP: RTSP requests
and answers pass through to 127.0.0.1:TARGET with each client_port pair
replaced by the relay's own, and the RTP packets the server sends there are
passed on to the client's port, except about PERCENT in a hundred of them
(chosen by a seeded generator, after the first 100). RTCP passes whole.
Prints the port it listens on, then reads commands on its standard input:
"count" prints the packets dropped so far and stops dropping; it ends when
its standard input closes.
Usage: lossy_relay.py TARGET PERCENT"""
import random
import re
import socket
import sys
import threading

target = int(sys.argv[1])
loss = float(sys.argv[2]) / 100
lock = threading.Lock()
state = {"dropped": 0, "dropping": True, "passed": 0}
chooser = random.Random(20270102)
PORT_PAIR = re.compile(rb"client_port=(\d+)-(\d+)")


def forward_udp(inbound, client_port, lossy):
    while True:
        try:
            data = inbound.recv(65536)
        except OSError:
            return
        if lossy:
            with lock:
                state["passed"] += 1
                drop = state["dropping"] and state["passed"] > 100 and chooser.random() < loss
                if drop:
                    state["dropped"] += 1
            if drop:
                continue
        try:
            inbound.sendto(data, ("127.0.0.1", client_port))
        except OSError:
            pass


def messages(sock):
    """RTSP messages (headers and body) as they come."""
    pending = b""
    while True:
        while b"\r\n\r\n" not in pending:
            data = sock.recv(65536)
            if not data:
                return
            pending += data
        head, _, rest = pending.partition(b"\r\n\r\n")
        length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        size = int(length.group(1)) if length else 0
        while len(rest) < size:
            data = sock.recv(65536)
            if not data:
                return
            rest += data
        yield head + b"\r\n\r\n" + rest[:size]
        pending = rest[size:]


def relay(client):
    server = socket.create_connection(("127.0.0.1", target))
    pairs = {}  # the relay's pair -> the client's

    def to_server():
        for message in messages(client):
            found = PORT_PAIR.search(message)
            if found:
                rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                rtp.bind(("127.0.0.1", 0))
                rtcp.bind(("127.0.0.1", 0))
                mine = b"%d-%d" % (rtp.getsockname()[1], rtcp.getsockname()[1])
                pairs[mine] = found.group(1) + b"-" + found.group(2)
                for sock, port, lossy in ((rtp, int(found.group(1)), True),
                                          (rtcp, int(found.group(2)), False)):
                    threading.Thread(target=forward_udp, args=(sock, port, lossy),
                                     daemon=True).start()
                message = PORT_PAIR.sub(b"client_port=" + mine, message)
                message = re.sub(rb"(?im)^(content-length:\s*)\d+", lambda m: m.group(0), message)
            server.sendall(message)
        server.close()

    def to_client():
        for message in messages(server):
            for mine, theirs in pairs.items():
                message = message.replace(b"client_port=" + mine, b"client_port=" + theirs)
            client.sendall(message)
        client.close()

    threading.Thread(target=to_server, daemon=True).start()
    threading.Thread(target=to_client, daemon=True).start()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)


def accept():
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=relay, args=(client,), daemon=True).start()


threading.Thread(target=accept, daemon=True).start()
for line in sys.stdin:
    if line.strip() == "count":
        with lock:
            state["dropping"] = False
            print(state["dropped"], flush=True)
