"""End to end: one kind of page work does not starve another in the real host. Hundreds of
requests, or of region downloads, to a loopback server that never answers leave the databases,
the store, SSTV pictures and map regions their threads; a page load ends those requests, and a
download still waiting its turn can be cancelled. A region download meets the largest region and
the free margin of the disk; the host raises its limit of open files.

    page_work_test.py <path to pellucor-test-key>

The test program takes the largest region from PELLUCOR_TEST_REGION_LARGEST and the free margin
from PELLUCOR_TEST_REGION_FREE_MARGIN, so small downloads meet them.
"""
import base64
import http.server
import os
import resource
import socket
import struct
import sys
import threading
import time
import unittest
import zlib

from host import ScratchHomeTest

PROGRAM = os.path.abspath(sys.argv.pop(1))
LARGEST = "PELLUCOR_TEST_REGION_LARGEST"
MARGIN = "PELLUCOR_TEST_REGION_FREE_MARGIN"
REQUESTS = 300
DOWNLOADS = 600  # without a limit, other work would wait behind two rounds of 256 (the pool's threads)
BOUND = 60  # seconds: generous on a loaded machine, and half the requests' own 120 s limit


def png_1x1():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


# The page's other work, which must answer beside requests or downloads that never end: command,
# arguments, whether it succeeds, its answer (None: any).
OTHER_WORK = [
    ("db_open", {"name": "busy.db"}, True, None),
    ("db_execute", {"name": "busy.db", "sql": "CREATE TABLE t (v)", "params": []}, True, None),
    ("db_query", {"name": "busy.db", "sql": "SELECT 7 AS v", "params": []}, True, [{"v": 7}]),
    ("kv_set", {"key": "k", "value": "v"}, True, None),
    ("kv_all", {}, True, {"k": "v"}),
    ("sstv_keep_picture", {"png": base64.b64encode(png_1x1()).decode()}, True, None),
    ("regions_list", {}, True, []),
]


def wait_for(condition, what):
    deadline = time.monotonic() + BOUND
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {BOUND} s")
        time.sleep(0.05)


class Silent:
    """A loopback server that takes every connection and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.connections = []
        threading.Thread(target=self.take, daemon=True).start()

    def take(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return
            connection.setblocking(False)
            with self.lock:
                self.connections.append(connection)

    @staticmethod
    def is_open(connection):
        try:
            while connection.recv(65536):  # the request, never read otherwise
                pass
            return False  # the client closed it
        except BlockingIOError:
            return True
        except OSError:
            return False

    def taken(self):
        with self.lock:
            return len(self.connections)

    def open(self):
        with self.lock:
            return sum(1 for c in self.connections if self.is_open(c))

    def close(self):
        self.sock.close()
        with self.lock:
            for connection in self.connections:
                connection.close()


class Service(http.server.BaseHTTPRequestHandler):
    """/hello answers at once; /endless sends bytes without a length until the client goes."""
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/hello":
            body = b"hi"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.end_headers()
        piece = b"x" * 65536
        try:
            while True:
                self.wfile.write(piece)
        except OSError:
            pass


class PageWork(ScratchHomeTest):
    @classmethod
    def setUpClass(cls):
        cls.service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
        cls.base = "http://127.0.0.1:%d" % cls.service.server_address[1]
        threading.Thread(target=cls.service.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.shutdown()
        cls.service.server_close()

    def tearDown(self):
        super().tearDown()
        for variable in (LARGEST, MARGIN):
            os.environ.pop(variable, None)

    def start(self, largest=None, margin=None):
        for variable, value in ((LARGEST, largest), (MARGIN, margin)):
            if value is not None:
                os.environ[variable] = str(value)
        return self.start_host(PROGRAM)

    def part_file(self, name):
        return os.path.join(self.data, "basemaps", name + ".pmtiles.part")

    @staticmethod
    def fetch_later(host, url, count):
        host.driver.execute_script(
            "for (let i = 0; i < arguments[1]; ++i) window.__PELLUCOR_SHELL__.core.invoke("
            "  'api_fetch', {request: {method: 'GET', url: arguments[0], headers: []}});", url, count)

    def assert_answers(self, host, cases):
        host.driver.set_script_timeout(BOUND)
        for command, args, succeeds, expected in cases:
            with self.subTest(command=command):
                ok, answer = host.invoke(command, args)
                self.assertEqual(ok, succeeds, answer)
                if expected is not None:
                    self.assertEqual(answer, expected)

    def test_requests_that_never_end_leave_other_work_its_threads_and_end_at_a_page_load(self):
        largest = 2 * 1024 * 1024
        # The session's usual soft limit of open files, far below the hard one.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
        try:
            host = self.start(largest=largest)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        with open(f"/proc/{host.pid()}/limits", encoding="utf-8") as f:
            files = next(line for line in f if line.startswith("Max open files")).split()
        self.assertEqual(files[3:5], [str(hard), str(hard)])

        silent = Silent()
        self.addCleanup(silent.close)
        self.fetch_later(host, f"http://127.0.0.1:{silent.port}/never", REQUESTS)
        wait_for(lambda: silent.taken() >= 16, "the requests reached the server")

        self.assert_answers(host, OTHER_WORK + [
            # No length and no end: stopped at the largest region, the part file removed.
            ("region_download", {"id": "dl", "fileName": "Endless", "url": self.base + "/endless",
                                 "expectedBytes": 0},
             False, f"download failed: the region is larger than {largest} bytes, the most a region may hold"),
        ])
        self.assertFalse(os.path.exists(self.part_file("Endless")))

        # The page load ends every request: the server sees each connection closed, and the
        # new page's requests and databases are answered.
        host.driver.refresh()
        wait_for(lambda: silent.open() == 0, "the requests of the page before ended")
        host.driver.set_script_timeout(BOUND)
        self.assertEqual(host.invoke("db_open", {"name": "busy.db"}), [True, None])
        ok, answer = host.invoke("api_fetch", {"request": {"method": "GET", "url": self.base + "/hello",
                                                           "headers": []}})
        self.assertTrue(ok, answer)
        self.assertEqual((answer["status"], base64.b64decode(answer["body"])), (200, b"hi"))

    def test_downloads_that_never_end_leave_other_work_its_threads_and_wait_their_turn(self):
        host = self.start()
        silent = Silent()
        self.addCleanup(silent.close)
        # Each download keeps its answer once it has one.
        host.driver.execute_script(
            "window.__downloads = {};"
            "for (let i = 0; i < arguments[1]; ++i) window.__PELLUCOR_SHELL__.core.invoke('region_download',"
            "  {id: 'dl' + i, fileName: 'Region' + i, url: arguments[0], expectedBytes: 0})"
            "  .then((v) => [true, v], (e) => [false, e]).then((a) => { window.__downloads['dl' + i] = a; });",
            f"http://127.0.0.1:{silent.port}/never", DOWNLOADS)
        wait_for(lambda: silent.taken() >= 4, "the downloads reached the server")

        self.assert_answers(host, OTHER_WORK)

        # The last download still waits its turn: cancelled, it ends at once. (A cancel that
        # reached the host before the download itself did changes nothing, hence the repeats.)
        last = f"dl{DOWNLOADS - 1}"

        def answer():
            return host.driver.execute_script("return window.__downloads[arguments[0]] || null;", last)

        def cancelled():
            self.assertEqual(host.invoke("region_cancel", {"id": last}), [True, None])
            return answer() is not None
        wait_for(cancelled, "the cancelled download answered")
        self.assertEqual(answer(), [False, "canceled"])
        silent.close()  # the downloads under way fail, and the ones waiting after them

    def test_a_download_that_would_leave_less_than_the_free_margin_is_refused(self):
        margin = 1 << 62
        host = self.start(margin=margin)
        folder = os.path.join(self.data, "basemaps")
        self.assertEqual(host.invoke("region_download", {"id": "dl", "fileName": "Endless",
                                                         "url": self.base + "/endless", "expectedBytes": 0}),
                         [False, f"download failed: the disk of {folder} would have less than {margin} bytes free"])
        self.assertFalse(os.path.exists(self.part_file("Endless")))


if __name__ == "__main__":
    unittest.main()
