"""Loopback servers that stall for good, until stop(): one that serves every address as a large
map region of which it sends only the first bytes, and a feed that takes connections and never
answers them."""
import http.server
import os
import socket
import threading

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pmtiles")
with open(os.path.join(FIXTURES, "v3-header.bin"), "rb") as f:
    REGION = f.read() + bytes(range(256)) * 64


class StallingRegions:
    """Announces a region 64 MiB longer than REGION, sends REGION, then nothing more."""

    def __init__(self):
        release = self.release = threading.Event()

        class Stalling(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(REGION) + (64 << 20)))
                self.end_headers()
                self.wfile.write(REGION)
                self.wfile.flush()
                release.wait()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stalling)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s.pmtiles" % (self.server.server_address[1], name)

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


class SilentFeed:
    """Takes every connection and never answers, not even TLS's handshake; counts the connections
    taken and those the other side has closed."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.base = "https://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.taken = 0
        self.closed = 0
        threading.Thread(target=self._take, daemon=True).start()

    def counts(self):
        """(taken, closed by the other side)"""
        with self.lock:
            return self.taken, self.closed

    def _take(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # stopped
            with self.lock:
                self.taken += 1
            threading.Thread(target=self._read_until_closed, args=(connection,), daemon=True).start()

    def _read_until_closed(self, connection):
        with connection:
            while True:
                try:
                    if not connection.recv(4096):
                        break
                except OSError:
                    break
        with self.lock:
            self.closed += 1

    def stop(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
