#!/usr/bin/env python3
"""A hostile HTTP server on 127.0.0.1 for the download tests: every answer misbehaves as its path says.

The first path part picks the behaviour, the rest names a file below the root:
  plain/F    the file as it is
  endless/F  a body without end (no Content-Length) until the client gives up, the deadline or ENDLESS bytes
  long/F     a Content-Length larger than the file, then the file and a closed connection
  short/F    a Content-Length of half the file, then the whole file
  cut/F      the right Content-Length, half the file, a closed connection
  drip/F     the file at 2 bytes a second
  silent/F   the right Content-Length, ten bytes, then nothing with the connection left open
  gush/F     the right Content-Length, half the file fast in 1 KiB writes, then nothing (open)
  trickle/F  the file in 512-byte writes 20 ms apart: slow, but never a stall
  loop/F     a redirect to itself
  tofile/F   a redirect to a file:// address
  html/F     an HTML page in place of the file
  nohead/F   the file, but HEAD is refused, as some servers do
Every answer ends within DEADLINE seconds.
Run alone: hostile_server.py ROOT SECONDS prints its port and serves for that many seconds.
"""
import http.server
import os
import sys
import threading
import time

DEADLINE = 60
ENDLESS = 256 * 1024 * 1024   # far past every bound under test, short of filling a disk
BLOCK = 64 * 1024
STALLED_CLIENT = 5   # seconds a client may leave an endless body unread


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        refused = self.path.lstrip("/").startswith("nohead/")
        self.head(405 if refused else 200, 0)

    def head(self, code, length=None, extra=()):
        self.send_response(code)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for key, value in extra:
            self.send_header(key, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        mode, _, name = path.lstrip("/").partition("/")
        until = time.monotonic() + DEADLINE
        if mode == "loop":
            return self.head(302, 0, [("Location", "/loop/" + name)])
        if mode == "tofile":
            return self.head(302, 0, [("Location", "file:///etc/hostname")])
        if mode == "html":
            page = b"<html><body><h1>Welcome</h1><p>Nothing to download here.</p></body></html>\n"
            self.head(200, len(page), [("Content-Type", "text/html")])
            return self.wfile.write(page)
        file = os.path.join(self.server.root, name)
        if mode not in ("plain", "nohead", "endless", "long", "short", "cut", "drip", "silent", "gush",
                        "trickle") or not os.path.isfile(file):
            return self.head(404, 0)
        with open(file, "rb") as f:
            body = f.read()
        try:
            if mode in ("plain", "nohead"):
                self.head(200, len(body))
                self.wfile.write(body)
            elif mode == "endless":
                # A client that has stopped reading is let go after a while: a writer blocked on
                # a full connection would otherwise hold it open until the deadline.
                self.connection.settimeout(STALLED_CLIENT)
                self.head(200)
                block = bytes(BLOCK)
                for _ in range(ENDLESS // BLOCK):
                    if time.monotonic() >= until:
                        break
                    self.wfile.write(block)
            elif mode == "long":
                self.head(200, len(body) + 1000)
                self.wfile.write(body)
            elif mode == "short":
                self.head(200, len(body) // 2)
                self.wfile.write(body)
            elif mode == "cut":
                self.head(200, len(body))
                self.wfile.write(body[: len(body) // 2])
            elif mode in ("silent", "gush"):
                self.head(200, len(body))
                if mode == "silent":
                    self.wfile.write(body[:10])
                else:
                    for i in range(0, len(body) // 2, 1024):
                        self.wfile.write(body[i:min(i + 1024, len(body) // 2)])
                self.wfile.flush()
                while time.monotonic() < until and not self.server.stopping:
                    time.sleep(0.1)
            elif mode in ("drip", "trickle"):
                piece, pause = (2, 1) if mode == "drip" else (512, 0.02)
                self.head(200, len(body))
                for i in range(0, len(body), piece):
                    if time.monotonic() >= until:
                        break
                    self.wfile.write(body[i:i + piece])
                    self.wfile.flush()
                    time.sleep(pause)
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            pass   # the client gave up, as it should


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root
        self.stopping = False

    def shutdown(self):
        self.stopping = True
        super().shutdown()


def start(root):
    """Starts a server in a thread of its own; stop it with shutdown() and server_close()."""
    server = Server(root)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    return server


if __name__ == "__main__":
    server = start(sys.argv[1])
    print(server.server_address[1], flush=True)
    time.sleep(float(sys.argv[2]))
    server.shutdown()
    server.server_close()
