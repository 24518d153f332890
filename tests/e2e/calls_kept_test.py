"""End to end: what the page asked of its databases is carried out before the page goes, however
it goes: a reload (also while a long statement runs first), `bundle_apply` onto a waiting bundle,
or the tray's Quit. The page sends 50 inserts without waiting for them, then a `kv_set`, then
leaves; every row is there afterwards.

    calls_kept_test.py <path to the host program built with the test key>
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.support.ui import WebDriverWait

from bundles import LoopbackService, signed_bundle
from host import Host, spare
from null_sink import wait_until
from panel import Panel

PROGRAM = os.path.abspath(sys.argv.pop(1))
FINGERPRINT = subprocess.run([PROGRAM, "--host-fingerprint"], capture_output=True, text=True, check=True).stdout.strip()
BUILT = 1900000000000  # newer than the built-in bundle
ROWS = 50
# About a second of work for the engine, so that the burst waits behind it.
LONG = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 3000000) SELECT count(*) AS n FROM r"

# Opens the database and makes the table, then sends the burst without waiting for it (after a
# long statement, when one is given) and waits only for the kv_set sent last.
BURST = """
const done = arguments[arguments.length - 1];
const [rows, long] = [arguments[0], arguments[1]];
const invoke = window.__PELLUCOR_SHELL__.core.invoke;
(async () => {
  await invoke('db_open', {name: 'kept.db'});
  await invoke('db_execute', {name: 'kept.db', sql: 'CREATE TABLE t (v)', params: []});
  if (long) invoke('db_query', {name: 'kept.db', sql: long, params: []});
  for (let i = 1; i <= rows; i++) invoke('db_execute', {name: 'kept.db', sql: 'INSERT INTO t VALUES (?1)', params: [i]});
  await invoke('kv_set', {key: 'sent', value: 'after the burst'});
})().then(() => done(true), (e) => done(String(e)));
"""


class CallsKept(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.panel = Panel()
        self.service = LoopbackService(tempfile.mkdtemp(dir=self.home.name))
        spare(self.service.process.pid)
        os.environ["PELLUCOR_TEST_CA_FILE"] = self.service.ca_file
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.quit()
        self.service.stop()
        self.panel.stop()
        self.home.cleanup()

    def start(self, data_home):
        host = Host(PROGRAM, data_home)
        self.hosts.append(host)
        host.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        return host

    def offer_bundle(self, host):
        """A newer bundle on the loopback feed, downloaded and waiting."""
        bundle_id, archive, signature = signed_bundle(self.home.name, "the next page", FINGERPRINT, BUILT)
        offer = {"id": bundle_id, "fingerprint": FINGERPRINT, "built": BUILT, "url": self.service.base + "/bundle.zip",
                 "signature": signature, "size": len(archive), "notes": ""}
        self.service.route(f"/api/desktop/bundle/linux/{FINGERPRINT}", json.dumps(offer).encode())
        self.service.route("/bundle.zip", archive)
        self.assertTrue(host.invoke("bundle_check", {"baseUrl": self.service.base + "/"})[0])
        self.assertTrue(host.invoke("bundle_download")[0])

    def reload(self, host):
        # The reload starts after this answer: wait for a new document, not the old one's state.
        # Scheduled, so that the script's answer comes back before the old document unloads.
        host.driver.execute_script("window.__before_reload = true; setTimeout(() => location.reload(), 0);")
        WebDriverWait(host.driver, 60, ignored_exceptions=(WebDriverException,)).until(
            lambda d: d.execute_script("return !window.__before_reload && document.readyState === 'complete'"))
        return host

    def apply_bundle(self, host):
        # The window reloads at once, so the page that asks may be gone before the answer comes.
        host.driver.execute_script("window.__PELLUCOR_SHELL__.core.invoke('bundle_apply', {by: 'operator'});")
        host.wait.until(lambda d: d.title == "the next page")
        return host

    def quit_from_tray(self, host):
        pid = host.pid()
        self.panel.choose("Quit")
        wait_until(lambda: Host.ended(pid), what="the end of the host")
        host.quit()
        return self.start(self.data_home)

    def test_the_burst_survives_however_the_page_goes(self):
        cases = [
            ("reload", self.reload, None),
            ("reload while a long statement runs", self.reload, LONG),
            ("bundle_apply", self.apply_bundle, None),
            ("tray Quit", self.quit_from_tray, None),
        ]
        for name, leave, long in cases:
            with self.subTest(name):
                try:
                    self.check_burst_survives(leave, long)
                finally:
                    for host in self.hosts:
                        host.quit()
                    self.hosts = []

    def check_burst_survives(self, leave, long):
        self.data_home = tempfile.mkdtemp(dir=self.home.name)
        host = self.start(self.data_home)
        if leave == self.apply_bundle:
            self.offer_bundle(host)
        self.assertEqual(host.driver.execute_async_script(BURST, ROWS, long), True)
        after = leave(host)
        after.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        self.assertEqual(after.invoke("db_open", {"name": "kept.db"}), [True, None])
        rows = after.invoke("db_query", {"name": "kept.db", "params": [],
                                         "sql": "SELECT count(*) AS n, group_concat(v) AS vs FROM t"})
        self.assertEqual(rows, [True, [{"n": ROWS, "vs": ",".join(str(i) for i in range(1, ROWS + 1))}]])
        self.assertEqual(after.invoke("kv_all"), [True, {"sent": "after the burst"}])

if __name__ == "__main__":
    unittest.main()
