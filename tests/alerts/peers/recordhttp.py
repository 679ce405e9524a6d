"""A recording HTTP/1.1 server for the web service tests, on loopback, with
or without TLS. It keeps every request byte for byte and answers as the
test's script says.

Usage: python3 recordhttp.py FOLDER [--port P] [--cert CERT --key KEY]

FOLDER receives NNNNNN.req per request: the request's bytes as they came
(head and body). Before each answer the server reads FOLDER/script.json,
a list of answers taken in turn (the last one repeats); without it every
request gets "200 OK". An answer is an object:
  {"status": 429, "reason": "Too Many Requests",
   "headers": {"Retry-After": "2"}, "body": "...",
   "hang": false}          # true: read the request, never answer
With --cert, a connection that fails its TLS handshake is counted in
FOLDER/handshakes.txt (one line per failure). Prints "PORT n" once ready and
runs until it is terminated or its standard input closes.
"""
import argparse
import itertools
import json
import os
import socket
import ssl
import sys
import threading


class Server:
    def __init__(self, a):
        self.a = a
        self.counter = itertools.count(1)
        self.answered = 0
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.tls = None
        if a.cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(a.cert, a.key)

    def script_answer(self):
        path = os.path.join(self.a.folder, "script.json")
        with self.lock:
            index = self.answered
            self.answered += 1
        try:
            with open(path, "rb") as f:
                script = json.load(f)
        except FileNotFoundError:
            return {"status": 200, "reason": "OK", "body": "{}"}
        if not script:
            return {"status": 200, "reason": "OK", "body": "{}"}
        return script[min(index, len(script) - 1)]

    def record(self, data):
        n = next(self.counter)
        path = os.path.join(self.a.folder, "%06d.req" % n)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.rename(path + ".tmp", path)

    def read_request(self, conn, pending):
        while b"\r\n\r\n" not in pending:
            chunk = conn.recv(65536)
            if not chunk:
                return None, b""
            pending += chunk
        end = pending.index(b"\r\n\r\n") + 4
        head, rest = pending[:end], pending[end:]
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        return head + rest[:length], rest[length:]

    def serve(self, sock):
        conn = sock
        try:
            if self.tls:
                try:
                    conn = self.tls.wrap_socket(sock, server_side=True)
                except (ssl.SSLError, OSError):
                    with self.lock, open(os.path.join(self.a.folder, "handshakes.txt"), "a") as f:
                        f.write("failed\n")
                    return
            pending = b""
            while not self.stop.is_set():
                request, pending = self.read_request(conn, pending)
                if request is None:
                    return
                self.record(request)
                answer = self.script_answer()
                if answer.get("hang"):
                    conn.settimeout(0.2)
                    while not self.stop.is_set():
                        try:
                            if not conn.recv(65536):
                                return
                        except socket.timeout:
                            continue
                    return
                body = answer.get("body", "").encode()
                lines = ["HTTP/1.1 %d %s" % (answer.get("status", 200), answer.get("reason", "OK"))]
                headers = {"Content-Type": "application/json", "Content-Length": str(len(body))}
                headers.update(answer.get("headers", {}))
                lines += ["%s: %s" % (k, v) for k, v in headers.items()]
                conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def run(self, listener):
        listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                continue
            sock.settimeout(None)
            threading.Thread(target=self.serve, args=(sock,), daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("folder")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()
    os.makedirs(a.folder, exist_ok=True)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", a.port))
    listener.listen(64)
    server = Server(a)
    threading.Thread(target=server.run, args=(listener,), daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    # Ends when the test closes standard input or terminates the process.
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    server.stop.set()


if __name__ == "__main__":
    main()
