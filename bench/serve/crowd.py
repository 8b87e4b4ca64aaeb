#!/usr/bin/env python3
"""Holds a crowd of connections open to a server on 127.0.0.1:PORT.

    crowd.py PORT IDLE SLOW [INTERVAL]

IDLE connections send nothing; SLOW ones send one byte of a request header
every INTERVAL seconds (default 5) and never finish it. A connection that the
server closes is opened again, as an attacker would. Prints "ready" once all
are connected, then runs until terminated.
"""
import resource
import selectors
import socket
import sys
import time

port, idle, slow = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
interval = float(sys.argv[4]) if len(sys.argv) > 4 else 5.0
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

HEADER = b"GET /systems.json HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"a" * 100000
selector = selectors.DefaultSelector()
sent = {}  # slow socket -> bytes of HEADER sent


def open_connection(slow_one):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setblocking(False)
    selector.register(sock, selectors.EVENT_READ, slow_one)
    if slow_one:
        sent[sock] = 0


def drop(sock):
    selector.unregister(sock)
    sent.pop(sock, None)
    sock.close()


for i in range(idle + slow):
    open_connection(i >= idle)
print("ready", flush=True)

next_trickle = time.monotonic() + interval
while True:
    for key, _ in selector.select(timeout=0.2):
        sock, slow_one = key.fileobj, key.data
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:  # closed by the server: come back
            drop(sock)
            open_connection(slow_one)
    if time.monotonic() >= next_trickle:
        next_trickle += interval
        for sock in list(sent):
            try:
                sock.send(HEADER[sent[sock]:sent[sock] + 1])
                sent[sock] += 1
            except OSError:
                drop(sock)
                open_connection(True)
