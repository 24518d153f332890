"""End to end: what the page may not reach through the host's folders and its window. A link or
FIFO planted in an SSTV folder is neither served nor copied (and holds nothing); the main window
never leaves the app origin, and a web address it is sent to goes to the desktop's handler.

    page_files_test.py <path to pellucor>
"""
import os
import sys
import tempfile
import time
import unittest
from pathlib import Path

from host import Host
from other_site import serve_page

PROGRAM = os.path.abspath(sys.argv.pop(1))
APP_ID = "com.vessmark.pellucor.desktop"


class PageFiles(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.home.name, APP_ID)
        self.config = os.path.join(self.home.name, "config")
        self.music = os.path.join(self.home.name, "Music")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_MUSIC_DIR="{self.music}"\nXDG_PICTURES_DIR="{self.home.name}/Pictures"\n')
        # The desktop's handler for web and mail addresses: a stand-in that notes what it opens.
        self.opened = os.path.join(self.home.name, "opened")
        applications = os.path.join(self.home.name, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "stand-in.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stand-in\n"
                    f"Exec=/bin/sh -c 'echo \"$1\" >> {self.opened}' stand-in %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=stand-in.desktop\n" for s in ("http", "https", "mailto")))
        self.saved_config = os.environ.get("XDG_CONFIG_HOME")
        os.environ["XDG_CONFIG_HOME"] = self.config
        self.host = Host(PROGRAM, self.home.name)

    def tearDown(self):
        self.host.quit()
        if self.saved_config is None:
            os.environ.pop("XDG_CONFIG_HOME", None)
        else:
            os.environ["XDG_CONFIG_HOME"] = self.saved_config
        self.home.cleanup()

    def fetch_status(self, address):
        return self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then((r) => r.arrayBuffer().then(() => done(r.status)), (e) => done(String(e)));",
            address)

    def test_planted_files_are_neither_served_nor_copied(self):
        pictures = os.path.join(self.data, "sstv")
        os.makedirs(pictures)
        with open(os.path.join(pictures, "1-plain.wav"), "wb") as f:
            f.write(b"RIFF sound")
        secret = os.path.join(self.home.name, "secret")
        with open(secret, "w") as f:
            f.write("not for the page")
        os.symlink(secret, os.path.join(pictures, "1-link.wav"))
        # No one ever writes to it: opening it the ordinary way would wait for ever.
        os.mkfifo(os.path.join(pictures, "1-fifo.wav"))

        refused = "Could not save: it is not a regular file"
        # The page's fetch sees a 404 as such; the planted ones answer as a missing file does.
        self.assertEqual(self.fetch_status("sstv://localhost/pictures/1-missing.wav"), 404)
        cases = [
            # (file, what a fetch gives, answer of sstv_save_recording)
            ("1-plain.wav", 200, [True, os.path.join(self.music, "Pellucor SSTV", "1-plain.wav")]),
            ("1-link.wav", 404, [False, refused]),
            ("1-fifo.wav", 404, [False, refused]),
        ]
        for name, status, saved in cases:
            with self.subTest(name):
                self.assertEqual(self.fetch_status(f"sstv://localhost/pictures/{name}"), status)
                self.assertEqual(self.host.invoke("sstv_save_recording",
                                                  {"path": f"sstv://localhost/pictures/{name}", "name": name[:-4]}),
                                 saved)
        self.assertEqual(sorted(os.listdir(os.path.join(self.music, "Pellucor SSTV"))), ["1-plain.wav"])

    def test_the_main_window_stays_on_the_app_origin(self):
        address = serve_page(self, "not the app")
        app_page = self.host.driver.execute_script("window.mark = 'the app'; return location.href;")
        self.host.driver.execute_script("window.location = arguments[0];", address)
        # The refusal hands the address to the desktop's handler: wait for it to be opened.
        deadline = time.monotonic() + 30
        while not (os.path.exists(self.opened) and address in Path(self.opened).read_text()):
            self.assertLess(time.monotonic(), deadline, "the address never reached the desktop's handler")
            time.sleep(0.1)
        self.assertEqual(self.host.driver.execute_script("return [location.href, window.mark];"),
                         [app_page, "the app"])
        self.assertEqual(self.host.invoke("kv_set", {"key": "k", "value": "v"}), [True, None])


if __name__ == "__main__":
    unittest.main()
