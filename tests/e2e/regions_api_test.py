"""End to end: the real host downloads a map region from a loopback server with progress
events, imports a file the user picked, serves regions to the page through the asset protocol,
and carries the page's requests to a loopback service while refusing other hosts.

    regions_api_test.py <path to pellucor>
"""
import base64
import http.server
import os
import sys
import tempfile
import threading
import unittest

from host import Host

PROGRAM = os.path.abspath(sys.argv.pop(1))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pmtiles")

with open(os.path.join(FIXTURES, "v3-header.bin"), "rb") as f:
    HEADER = f.read()
TILES = bytes(range(256)) * 4096  # 1 MiB, so the body comes in many pieces
REGION = HEADER + TILES


class Service(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Service.requests.append(self.path)
        if self.path == "/alps.pmtiles":
            status, body, extra = 200, REGION, []
        elif self.path == "/api/hello":
            status, body, extra = 200, b'{"hello":"page"}', [("Content-Type", "application/json"), ("X-Service", "yes")]
        else:
            status, body, extra = 404, b"no", []
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class RegionsAndRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
        cls.base = "http://127.0.0.1:%d" % cls.server.server_address[1]
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.home = tempfile.TemporaryDirectory()
        cls.host = Host(PROGRAM, cls.home.name)

    @classmethod
    def tearDownClass(cls):
        cls.host.quit()
        cls.server.shutdown()
        cls.server.server_close()
        cls.home.cleanup()

    def page(self, script, *args):
        """Runs an async script in the page; it calls done(value) at the end."""
        return self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];" + script, *args)

    def test_a_region_downloads_with_progress_and_reaches_the_map(self):
        self.page("window.__progress = [];"
                  "window.__PELLUCOR_SHELL__.event.listen('region-progress', (e) => window.__progress.push(e.payload))"
                  ".then(() => done(true));")
        ok, region = self.host.invoke("region_download", {
            "id": "dl-1", "fileName": "Alps", "url": self.base + "/alps.pmtiles", "expectedBytes": len(REGION)})
        self.assertTrue(ok, region)
        self.assertEqual(region, {"id": "Alps", "fileName": "Alps.pmtiles", "bytes": len(REGION),
                                  "header": base64.b64encode(HEADER).decode()})

        # The last event may reach the page just after the answer.
        self.host.wait.until(lambda d: d.execute_script(
            "const p = window.__progress; return p.length > 0 && p[p.length - 1].received;") == len(REGION))
        events = self.host.driver.execute_script("return window.__progress;")
        self.assertEqual(events[0], {"id": "dl-1", "received": 0, "total": len(REGION)})
        received = [event["received"] for event in events]
        self.assertEqual(received, sorted(received))

        ok, listed = self.host.invoke("regions_list")
        self.assertEqual((ok, [entry["id"] for entry in listed]), (True, ["Alps"]))
        ok, path = self.host.invoke("region_path", {"id": "Alps"})
        self.assertTrue(ok, path)

        # The map reads tiles by byte range through the asset protocol.
        status, tile = self.page(
            "fetch('asset://localhost/' + encodeURIComponent(arguments[0]), {headers: {Range: 'bytes=127-1150'}})"
            ".then(async (r) => done([r.status, Array.from(new Uint8Array(await r.arrayBuffer()))]))"
            ".catch((e) => done(['failed', String(e)]));", path)
        self.assertEqual(status, 206, tile)
        self.assertEqual(bytes(tile), TILES[:1024])

        self.assertEqual(self.host.invoke("region_delete", {"id": "Alps"}), [True, None])
        self.assertEqual(self.host.invoke("regions_list"), [True, []])

    def test_a_picked_file_is_imported(self):
        picked = os.path.join(self.home.name, "Col de Vars.pmtiles")
        with open(picked, "wb") as f:
            f.write(REGION)
        self.assertEqual(self.host.invoke("region_import", {"sourcePath": picked}), [True, {
            "id": "Col_de_Vars", "fileName": "Col_de_Vars.pmtiles", "bytes": len(REGION),
            "header": base64.b64encode(HEADER).decode()}])
        ok, listed = self.host.invoke("regions_list")
        self.assertIn("Col_de_Vars", [entry["id"] for entry in listed])
        self.assertEqual(self.host.invoke("region_import", {"sourcePath": picked}), [False, "exists"])
        self.assertEqual(self.host.invoke("region_delete", {"id": "Col_de_Vars"}), [True, None])

    def test_a_download_of_a_missing_region_fails_with_its_status(self):
        self.assertEqual(self.host.invoke("region_download", {
            "id": "dl-2", "fileName": "Nowhere", "url": self.base + "/missing.pmtiles", "expectedBytes": 0}),
            [False, "HTTP 404"])
        self.assertEqual(self.host.invoke("region_cancel", {"id": "dl-2"}), [True, None])

    def test_the_page_reaches_a_local_service_and_no_other_host(self):
        ok, answer = self.host.invoke("api_fetch", {"request": {
            "method": "get", "url": self.base.replace("127.0.0.1", "localhost") + "/api/hello",
            "headers": [["Accept", "application/json"]]}})
        self.assertTrue(ok, answer)
        self.assertEqual((answer["status"], answer["statusText"]), (200, "OK"))
        self.assertIn(["x-service", "yes"], answer["headers"])
        self.assertEqual(base64.b64decode(answer["body"]), b'{"hello":"page"}')

        before = len(Service.requests)
        self.assertEqual(self.host.invoke("api_fetch", {"request": {
            "method": "GET", "url": "https://example.com/", "headers": []}}),
            [False, "the desktop app only reaches its own server, not example.com"])
        self.assertEqual(self.host.invoke("api_fetch", {"request": {"method": "GET", "headers": []}}),
                         [False, "invalid args `request` for command `api_fetch`: missing field `url`"])
        self.assertEqual(len(Service.requests), before)


if __name__ == "__main__":
    unittest.main()
