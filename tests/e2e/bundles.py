"""Web bundles and installers signed with the test key, and the loopback HTTPS service that
offers them."""
import base64
import hashlib
import io
import json
import os
import subprocess
import tempfile
import unittest
import zipfile

from host import Host

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SECRET_KEY = os.path.join(SOURCE, "tests", "fixtures", "keys", "test-updater.key")
FEED_SERVER = os.path.join(SOURCE, "tests", "http", "feed_server.py")


def signed_bundle(scratch, marker, fingerprint, built):
    """A bundle archive for the host `fingerprint` whose page is titled `marker`: its id, its
    bytes and the Base64 of its minisign signature file."""
    bundle_id = hashlib.sha256(marker.encode()).hexdigest()
    manifest = {"id": bundle_id, "fingerprint": fingerprint, "built": built, "commit": "test", "version": "9.9.9"}
    page = f"<!doctype html><html><head><title>{marker}</title></head><body>{marker}</body></html>"
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("bundle.json", json.dumps(manifest))
        archive.writestr("index.html", page)
    return bundle_id, data.getvalue(), signed(scratch, data.getvalue(), "test bundle")


def signed(scratch, data, trusted_comment):
    """The Base64 of the minisign signature file of `data`, made by the minisign program with the
    test key."""
    path = os.path.join(scratch, "signed.bin")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", SECRET_KEY, "-m", path, "-x", path + ".minisig", "-t", trusted_comment],
                   check=True, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


class LoopbackService:
    """The test feed server on 127.0.0.1 over HTTPS, with a certificate authority of its own
    (`ca_file`), which only the test program is told to trust."""

    def __init__(self, folder):
        self.folder = folder
        self.ca_file = os.path.join(folder, "ca.pem")
        at = lambda name: os.path.join(folder, name)  # noqa: E731
        with open(at("server.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for args in (["openssl", "req", "-x509", *ec, "-keyout", at("ca.key"), "-out", self.ca_file, "-days", "2",
                      "-subj", "/CN=Pellucor test CA"],
                     ["openssl", "req", *ec, "-keyout", at("server.key"), "-out", at("server.csr"),
                      "-subj", "/CN=127.0.0.1"],
                     ["openssl", "x509", "-req", "-in", at("server.csr"), "-CA", self.ca_file, "-CAkey", at("ca.key"),
                      "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")]):
            subprocess.run(args, check=True, capture_output=True)
        self.routes = {}
        self.write_routes()
        open(at("requests.log"), "w").close()
        self.process = subprocess.Popen(["/usr/bin/python3", FEED_SERVER, folder, "tls"], stdout=subprocess.PIPE)
        self.base = f"https://127.0.0.1:{int(self.process.stdout.readline())}"

    def route(self, path, body, status=200):
        """Answers `path` with `body` (bytes)."""
        self.routes[path] = {"status": status, "body": body.decode("latin-1")}
        self.write_routes()

    def write_routes(self):
        part = os.path.join(self.folder, "routes.json.part")
        with open(part, "w", encoding="utf-8") as f:
            json.dump(self.routes, f)
        os.rename(part, os.path.join(self.folder, "routes.json"))

    def stop(self):
        self.process.terminate()
        self.process.wait()


class ServiceTest(unittest.TestCase):
    """The host program `PROGRAM` (set by the test file) on a fresh data folder, trusting a
    loopback service whose routes `serve()` sets before the host starts."""

    PROGRAM = None

    def serve(self):
        raise NotImplementedError

    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.service = LoopbackService(tempfile.mkdtemp(dir=self.home.name))
        self.serve()
        os.environ["PELLUCOR_TEST_CA_FILE"] = self.service.ca_file
        self.host = Host(self.PROGRAM, self.home.name)
        self.host.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")

    def tearDown(self):
        # First: the host's quit waits for every process this test started.
        self.service.stop()
        self.host.quit()
        self.home.cleanup()

    def listen(self, event):
        """Collects the payloads of `event` in the page's `window.events`."""
        ok, _ = self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.events = [];"
            "window.__PELLUCOR_SHELL__.event.listen(arguments[0], (e) => window.events.push(e.payload))"
            ".then(() => done([true, null]), (e) => done([false, e]));", event)
        self.assertTrue(ok)

    def wait_for_last_event(self, received):
        """Waits until the last collected progress event counts `received` bytes; answers it."""
        self.host.wait.until(
            lambda d: d.execute_script("return window.events.length && window.events.at(-1).received") == received)
        return self.host.driver.execute_script("return window.events.at(-1)")
