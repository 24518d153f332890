"""End to end: the main window never ends up on an empty document, and downloads are kept only
when the app's own page starts them, in the Downloads folder under a new plain name. A foreign
page of this machine sits in a frame of the app and is clicked through WebDriver.

    window_edges_test.py <path to pellucor>
"""
import http.server
import os
import sys
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.by import By

from host import Host

PROGRAM = os.path.abspath(sys.argv.pop(1))
BOUND = 30  # seconds any awaited condition gets
BLOB = "URL.createObjectURL(new Blob(['made here']))"

FRAME = b"""<!doctype html><title>foreign</title>
<button id="blank" onclick="top.location = 'about:blank'">blank</button>
<a id="attach" href="/attach">attachment</a>
"""


class Foreign(http.server.BaseHTTPRequestHandler):
    """Another site of this machine, shown in a frame of the app page."""
    def do_GET(self):
        headers = {"Content-Type": "text/html"}
        body = FRAME
        if self.path == "/attach":
            headers = {"Content-Type": "application/octet-stream",
                       "Content-Disposition": 'attachment; filename="evil.desktop"'}
            body = b"[Desktop Entry]\nExec=sh -c 'echo owned'\n"
        self.send_response(200)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def files_under(folder):
    """Every file below `folder`, as paths relative to it."""
    found = set()
    for root, _, names in os.walk(folder):
        found.update(os.path.relpath(os.path.join(root, name), folder) for name in names)
    return found


class WindowEdges(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        top = self.scratch.name
        self.home = os.path.join(top, "home")
        self.downloads = os.path.join(self.home, "Fetched")
        config = os.path.join(top, "config")
        for folder in (self.home, config):
            os.makedirs(folder)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        self.saved = {name: os.environ.get(name) for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
        os.environ.update(HOME=self.home, XDG_CONFIG_HOME=config, XDG_CACHE_HOME=os.path.join(top, "cache"))
        self.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Foreign)
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.foreign = f"http://127.0.0.1:{self.site.server_address[1]}"
        self.log = os.path.join(top, "host.log")
        self.host = Host(PROGRAM, os.path.join(top, "data"), log_path=self.log)
        self.app_page = self.host.driver.execute_script("return location.href;")

    def tearDown(self):
        self.host.quit()
        self.site.shutdown()
        self.site.server_close()
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self.scratch.cleanup()

    def log_lines(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def await_line(self, start, text):
        """Waits for a line of the host's standard error holding `text`, after the first `start`."""
        deadline = time.monotonic() + BOUND
        while not any(text in line for line in self.log_lines()[start:]):
            self.assertLess(time.monotonic(), deadline,
                            f"the host never said {text!r}, only {self.log_lines()[start:]!r}")
            time.sleep(0.1)

    def await_app(self):
        """Waits until the main window shows the app page, ready for commands."""
        deadline = time.monotonic() + BOUND
        while True:
            try:
                if self.host.driver.execute_script(
                        "return [location.href, document.readyState, !!window.__PELLUCOR_SHELL__];") == \
                        [self.app_page, "complete", True]:
                    return
            except Exception:  # the window is between documents
                pass
            self.assertLess(time.monotonic(), deadline, "the main window did not come back to the app")
            time.sleep(0.1)

    def click_in_foreign_frame(self, element):
        driver = self.host.driver
        driver.execute_script(
            "const frame = document.createElement('iframe'); frame.id = 'foreign'; frame.src = arguments[0];"
            "document.body.appendChild(frame);", self.foreign + "/frame")
        driver.switch_to.frame(driver.find_element(By.ID, "foreign"))
        try:
            self.host.wait.until(lambda d: d.find_elements(By.ID, element))
            driver.find_element(By.ID, element).click()
        finally:
            driver.switch_to.default_content()

    def own_download(self, name, address_script):
        self.host.driver.execute_script(
            "const a = document.createElement('a'); a.download = arguments[0]; a.href = " + address_script + ";"
            "document.body.appendChild(a); a.click();", name)

    def test_frames_of_the_page_may_still_be_blank(self):
        driver = self.host.driver
        driver.execute_script(
            "window.mark = 'kept';"
            "for (const [key, value] of [['srcdoc', '<p id=inside>inside</p>'], ['src', 'about:blank']]) {"
            "  const frame = document.createElement('iframe'); frame[key] = value; document.body.appendChild(frame); }")
        self.host.wait.until(lambda d: d.execute_script(
            "const inside = document.querySelector('iframe').contentDocument.getElementById('inside');"
            "return inside && inside.textContent === 'inside' && document.querySelectorAll('iframe')[1].contentDocument"
            "  .readyState === 'complete';"))
        self.assertEqual(driver.execute_script("return [location.href, window.mark];"), [self.app_page, "kept"])

    def test_the_main_window_stays_on_the_app(self):
        cases = [
            ("the page goes to about:blank", lambda: self.host.driver.execute_script("location = 'about:blank';")),
            ("the page goes to about:srcdoc", lambda: self.host.driver.execute_script("location = 'about:srcdoc';")),
            ("a foreign frame's click sends the window to about:blank", lambda: self.click_in_foreign_frame("blank")),
        ]
        for what, act in cases:
            with self.subTest(what):
                start = len(self.log_lines())
                act()
                self.await_line(start, "external: refused a navigation to about")
                self.await_app()
                self.assertEqual(self.host.invoke("kv_set", {"key": "k", "value": what}), [True, None])

    def test_downloads_are_kept_only_from_the_app_page(self):
        os.makedirs(self.downloads)
        with open(os.path.join(self.downloads, "bashrc"), "w") as f:
            f.write("the user's own")
        home_before = files_under(self.home)
        cases = [
            # (what, action, line awaited, new files in the Downloads folder with their contents)
            ("a foreign frame's attachment", lambda: self.click_in_foreign_frame("attach"),
             "downloads: refused a download from http://127.0.0.1: another page started it", {}),
            ("the page's own file named ../.bashrc", lambda: self.own_download("../.bashrc", BLOB),
             "downloads: kept a download from blob:pellucor://localhost as bashrc (1)", {"bashrc (1)": b"made here"}),
            ("the page's own file with a hidden, reordered name", lambda: self.own_download(".hidden\u202etxt.sh", BLOB),
             "downloads: kept a download from blob:pellucor://localhost as hidden_txt.sh", {"hidden_txt.sh": b"made here"}),
            ("the page's data: address, which names no page",
             lambda: self.own_download("data.txt", "'data:text/plain,made%20here'"),
             "downloads: refused a download from data: the page that started it cannot be told", {}),
            ("an address of the app origin", lambda: self.own_download("index.html", "'index.html'"),
             "downloads: refused a download from pellucor://localhost: the page that started it cannot be told", {}),
        ]
        expected = set(home_before)
        for what, act, line, new_files in cases:
            with self.subTest(what):
                self.await_app()
                start = len(self.log_lines())
                act()
                self.await_line(start, line)
                expected |= {os.path.join("Fetched", name) for name in new_files}
                self.assertEqual(files_under(self.home), expected)
                for name, content in new_files.items():
                    with open(os.path.join(self.downloads, name), "rb") as f:
                        kept = f.read()
                    self.assertEqual(kept, content, name)
        with open(os.path.join(self.downloads, "bashrc")) as f:
            self.assertEqual(f.read(), "the user's own")


if __name__ == "__main__":
    unittest.main()
