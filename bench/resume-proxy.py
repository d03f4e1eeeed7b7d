#!/usr/bin/env python3
# A loopback proxy for bench/resume.sh: forwards to nginx and cuts each answer once its file
# offset (Content-Range start + body bytes) passes the next of the given points, each once.
# Usage: resume-proxy.py UPSTREAM_PORT PORT_FILE POINT...
import socket, sys, threading

upstream = int(sys.argv[1])
points = sorted(int(p) for p in sys.argv[3:])
lock = threading.Lock()

def handle(client):
    # What the server has in flight when a cut comes is bounded as on a real path (a loopback
    # socket's buffers grow to megabytes, far past a link's bandwidth-delay product).
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256 * 1024)
    server.connect(("127.0.0.1", upstream))
    def up():
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                server.sendall(data)
        except OSError:
            pass
    threading.Thread(target=up, daemon=True).start()
    head, offset, body = b"", 0, False
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            if not body:
                head += data
                if b"\r\n\r\n" not in head:
                    continue
                header, data = head.split(b"\r\n\r\n", 1)
                for line in header.split(b"\r\n"):
                    if line.lower().startswith(b"content-range: bytes "):
                        offset = int(line.split(b" ")[2].split(b"-")[0])
                client.sendall(header + b"\r\n\r\n")
                body = True
            with lock:
                cut = next((p for p in points if offset < p <= offset + len(data)), None)
                if cut is not None:
                    points.remove(cut)
            if cut is not None:
                client.sendall(data[:cut - offset])
                break
            client.sendall(data)
            offset += len(data)
    except OSError:
        pass
    for s in (client, server):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(sys.argv[2], "w") as f:
    f.write(str(listener.getsockname()[1]))
while True:
    conn, _ = listener.accept()
    threading.Thread(target=handle, args=(conn,), daemon=True).start()
