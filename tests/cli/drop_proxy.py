#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that drops every connection it relays after a
while, to make a live source fail: each connection to it is joined to
127.0.0.1:TARGET and both are closed SECONDS after it was accepted. Prints
the port it listens on; ends when its standard input closes.
Usage: drop_proxy.py TARGET SECONDS"""
import socket
import sys
import threading

target = int(sys.argv[1])
lifetime = float(sys.argv[2])


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass


def relay(client):
    try:
        server = socket.create_connection(("127.0.0.1", target))
    except OSError:
        client.close()
        return
    for a, b in ((client, server), (server, client)):
        threading.Thread(target=pump, args=(a, b), daemon=True).start()

    def drop():
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    threading.Timer(lifetime, drop).start()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)


def accept():
    while True:
        client, _ = listener.accept()
        relay(client)


threading.Thread(target=accept, daemon=True).start()
sys.stdin.read()
