#!/usr/bin/env python3
"""Follow a kel workbench the way a client app would: find it on the LAN,
then long-poll systems.json and print each new version's systems.

    examples/client/watch.py                       # wait for an announcement
    examples/client/watch.py http://192.168.1.20:9090

Python standard library only. The workbench announces itself once a second
with a UDP datagram to port 49090; the server holds a request that carries
"If-None-Match" with the current ETag and "Prefer: wait=N" until the file
changes (or N seconds pass, then 304), so a new build is seen at once without
polling. A download that breaks off is resumed with Range and If-Range.
"""

import argparse
import http.client
import json
import socket
import sys
import time
import urllib.parse

ANNOUNCE_PORT = 49090
ANNOUNCE_SIG = "kel_dev_tool::announce/v1"
CATALOGUE = "/systems.json"


def discover(port=ANNOUNCE_PORT, timeout=None):
    """Waits for one announcement and returns (base URL, host name)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if hasattr(socket, "SO_REUSEPORT"):
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind(("", port))
    listener.settimeout(timeout)
    try:
        while True:
            payload, (address, _) = listener.recvfrom(2048)
            try:
                message = json.loads(payload.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                continue
            if not isinstance(message, dict) or message.get("sig") != ANNOUNCE_SIG:
                continue
            http_port = message.get("port")
            if not isinstance(http_port, int):
                continue
            # The datagram names no address: the sender's is the server's.
            return "http://%s:%d" % (address, http_port), message.get("name")
    finally:
        listener.close()


class Server:
    """One kept-alive connection to the server, made again when it breaks."""

    def __init__(self, base_url, timeout):
        url = urllib.parse.urlsplit(base_url)
        if url.scheme != "http" or not url.hostname:
            raise ValueError("not an http:// URL: " + base_url)
        self.host = url.hostname
        self.port = url.port or 80
        self.timeout = timeout
        self.connection = None

    def get(self, path, headers):
        """Sends a GET and returns the response, its body still unread."""
        for attempt in range(2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection(
                    self.host, self.port, timeout=self.timeout)
            try:
                self.connection.request("GET", path, headers=headers)
                return self.connection.getresponse()
            except (OSError, http.client.HTTPException):
                self.close()
                if attempt == 1:
                    raise
        raise AssertionError("unreachable")

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def read_body(response):
    """Reads as much of the body as arrives; returns (bytes, promised length)."""
    length = int(response.getheader("Content-Length", "0"))
    body = bytearray()
    try:
        while len(body) < length:
            chunk = response.read(min(65536, length - len(body)))
            if not chunk:
                break
            body += chunk
    except (OSError, http.client.HTTPException):
        pass
    return bytes(body), length


def download(server, response):
    """The whole body of a 200 answer, resumed where it broke off as long as
    the file is the same (If-Range); returns (bytes, ETag)."""
    body, length = read_body(response)
    tag = response.getheader("ETag")
    for _ in range(5):
        if len(body) == length:
            return body, tag
        server.close()  # the connection broke off in the middle of the body
        headers = {"Range": "bytes=%d-" % len(body)}
        if tag:
            headers["If-Range"] = tag
        answer = server.get(CATALOGUE, headers)
        if answer.status == 206:
            rest, _ = read_body(answer)
            body += rest
        elif answer.status == 200:  # the file changed meanwhile: take the new one whole
            body, length = read_body(answer)
            tag = answer.getheader("ETag")
        else:
            answer.read()
            break
    raise OSError("the download of %s kept breaking off" % CATALOGUE)


def show(body, tag):
    stamp = time.strftime("%H:%M:%S")
    try:
        systems = json.loads(body.decode("utf-8"))["systems"]
    except (UnicodeDecodeError, ValueError, KeyError, TypeError):
        print("%s %s %s: not a systems catalogue" % (stamp, CATALOGUE, tag), flush=True)
        return
    print("%s %s %s: %d system%s" % (stamp, CATALOGUE, tag, len(systems),
                                     "" if len(systems) == 1 else "s"))
    for entry in systems:
        print("  %-24s %-28s version %-8s %s/" % (
            entry.get("id"), entry.get("name"), entry.get("version"), entry.get("path")))
    sys.stdout.flush()


def follow(base_url, wait, versions):
    # The server answers a held request within `wait` seconds; give it room.
    server = Server(base_url, timeout=wait + 15)
    tag = None
    shown = 0
    failures = 0
    while versions is None or shown < versions:
        headers = {"Prefer": "wait=%d" % wait}
        if tag:
            headers["If-None-Match"] = tag
        try:
            response = server.get(CATALOGUE, headers)
            if response.status == 200:
                body, tag = download(server, response)
                show(body, tag)
                shown += 1
            else:
                # 304: no new build within `wait` seconds. 404: no build yet,
                # and none appeared within `wait` seconds. Ask again.
                response.read()
                if response.status not in (304, 404):
                    print("%s answered %d %s" % (CATALOGUE, response.status, response.reason),
                          file=sys.stderr)
                    time.sleep(1)
            failures = 0
        except (OSError, http.client.HTTPException) as error:
            server.close()
            failures += 1
            if failures == 1:
                print("cannot reach %s (%s); trying again" % (base_url, error), file=sys.stderr)
            time.sleep(min(failures, 5))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("url", nargs="?",
                        help="the server, e.g. http://192.168.1.20:9090 (default: the first "
                             "workbench that announces itself on UDP port %d)" % ANNOUNCE_PORT)
    parser.add_argument("--wait", type=int, default=60, metavar="N",
                        help="seconds the server may hold each request (1-120, default 60)")
    parser.add_argument("--versions", type=int, metavar="N",
                        help="end after printing N versions (default: never)")
    arguments = parser.parse_args()
    try:
        url = arguments.url
        if url is None:
            print("Listening for a workbench on UDP port %d ..." % ANNOUNCE_PORT, flush=True)
            url, name = discover()
            print("Found %s at %s" % (name or "a workbench", url), flush=True)
        follow(url.rstrip("/"), max(1, min(arguments.wait, 120)), arguments.versions)
    except KeyboardInterrupt:
        return 130
    except ValueError as error:
        print("error: %s" % error, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
