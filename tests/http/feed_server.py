# A loopback HTTP(S) server for the host's tests. Answers come from routes.json in the folder
# (read at every request, so a test may change them), every request is logged to requests.log
# as one JSON line, and every answer's end to answers.log: whether its whole body went out
# before the client closed the connection. Prints its port, then serves until killed.
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time

folder = sys.argv[1]
use_tls = sys.argv[2] == "tls"
use_ipv6 = len(sys.argv) > 3 and sys.argv[3] == "ipv6"
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        received = self.rfile.read(length) if length else b""
        with log_lock, open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "headerList": [[k, v] for k, v in self.headers.items()],
                                  "body": received.decode("latin-1")}) + "\n")
        with open(os.path.join(folder, "routes.json"), encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path) or routes.get(self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "body": "no such route"}
        time.sleep(route.get("delay", 0))
        body = route.get("body", "").encode("latin-1")
        filler = route.get("filler", 0)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        if route.get("noLength"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body) + filler))
        self.end_headers()
        whole = True
        if self.command != "HEAD":
            try:
                self.send_body(body, filler, route.get("gate"), route.get("gateAfter", 0))
            except OSError:
                whole = False
                self.close_connection = True
        with log_lock, open(os.path.join(folder, "answers.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "whole": whole}) + "\n")

    def send_body(self, body, filler, gate, gate_after):
        """The body, then `filler` bytes of "x"; with a gate, the first `gate_after` bytes go
        out at once and the rest waits until the test opens the gate."""
        def pieces():
            yield body
            left = filler
            while left > 0:
                n = min(left, 1 << 16)
                yield b"x" * n
                left -= n

        sent = 0
        for piece in pieces():
            if gate and sent <= gate_after < sent + len(piece):
                cut = gate_after - sent
                self.wfile.write(piece[:cut])
                self.wfile.flush()
                while not os.path.exists(os.path.join(folder, "gate-" + gate)):
                    time.sleep(0.01)
                piece = piece[cut:]
                sent += cut
                gate = None
            self.wfile.write(piece)
            sent += len(piece)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = answer

    def __getattr__(self, name):
        # Extension methods (M-SEARCH, PATCH, ...) are answered like the others.
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests


class Server6(Server):
    address_family = socket.AF_INET6


server = Server6(("::1", 0), Handler) if use_ipv6 else Server(("127.0.0.1", 0), Handler)
if use_tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
