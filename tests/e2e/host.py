"""Starts the real host under WebKitWebDriver for end-to-end tests."""
import ctypes
import os
import tempfile
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver import WebKitGTK
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

_PR_SET_CHILD_SUBREAPER = 36

# A sanitizer build runs several times slower, and so do the host's own device waits; its
# environment (sanitizers.env) says by how much, and the tests' guards against a hang grow with it.
TIME_FACTOR = int(os.environ.get("PELLUCOR_TEST_TIME_FACTOR", "1"))


def _adopt_orphans():
    """Makes this process the parent of any descendant whose own parent ends: the host's WebKit
    processes outlive the host (and WebKitWebDriver) by a moment and still write to the data
    folder, so quit() must be able to wait for them."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


# WebKitWebDriver processes of the hosts that have not quit yet, and the test's own helpers that
# outlive hosts (spare()): children we did not adopt.
_drivers = set()
_helpers = set()


def spare(pid):
    """Marks a process the test started itself as one that a host's quit() does not wait for."""
    _helpers.add(pid)


def stat_fields(path):
    """The fields of a /proc stat file (`/proc/PID` or `/proc/PID/task/TID`) after the program's
    name, from the state letter on; none once the process or thread is gone."""
    try:
        with open(f"{path}/stat", encoding="utf-8", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None  # ended while we looked


def _stat(pid):
    """The state letter and the parent's process id of process `pid`; none once it is gone."""
    fields = stat_fields(f"/proc/{pid}")
    return (fields[0], int(fields[1])) if fields else None


def _children_of(parent):
    """The processes whose parent is `parent` now."""
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and (_stat(entry) or (None, None))[1] == parent]


def _adopted():
    """This process's children other than the WebKitWebDriver processes still in use and the
    test's own helpers."""
    return [pid for pid in _children_of(os.getpid()) if pid not in _drivers and pid not in _helpers]


def rss(pid, field):
    """A size of process `pid` from /proc/PID/status in bytes: "VmRSS" now, "VmHWM" its peak."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field} for {pid}")


def reset_peak(pid):
    """Starts process `pid`'s peak ("VmHWM") again from its size now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def journal(data_folder):
    """The sentences of the host's journal in its data folder, oldest first; none without one."""
    try:
        with open(os.path.join(data_folder, "update", "journal.log"), encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t", 1)[1] for line in f]
    except FileNotFoundError:
        return []


class Host:
    """One run of the host program with the given data folder and arguments."""

    def __init__(self, program, data_home, args=(), log_path=None):
        _adopt_orphans()
        os.environ["XDG_DATA_HOME"] = data_home
        os.environ["PELLUCOR_WEBDRIVER"] = "1"
        options = Options()
        options.binary_location = program
        for arg in args:
            options.add_argument(arg)
        # Any application name matches: the host is not MiniBrowser.
        options._caps.pop("browserName", None)
        # The host's standard error reaches the driver's, which goes to log_path when given.
        self.driver = WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options,
                                service_log_path=log_path)
        self.driver.set_script_timeout(20 * TIME_FACTOR)
        self.wait = WebDriverWait(self.driver, 20 * TIME_FACTOR)
        _drivers.add(self.driver.service.process.pid)
        # The window loads its first page only once the host's frame filter is in place: no
        # test's first script may run in the empty document before it.
        WebDriverWait(self.driver, 60 * TIME_FACTOR, ignored_exceptions=(WebDriverException,)).until(
            lambda driver: driver.execute_script("return location.protocol") == "pellucor:")

    def invoke(self, name, args=None):
        """Runs a command from the page; gives [True, answer] or [False, rejection]."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__PELLUCOR_SHELL__.core.invoke(arguments[0], arguments[1])"
            ".then((v) => done([true, v]), (e) => done([false, e]));",
            name, args or {})

    def listen(self, names):
        """Keeps every event of these names that reaches the page from now on, for events()."""
        listening = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__events = window.__events || [];"
            "Promise.all(arguments[0].map((name) => window.__PELLUCOR_SHELL__.event.listen("
            "  name, (e) => window.__events.push([e.event, e.payload]))))"
            ".then(() => done(true), (e) => done(String(e)));", list(names))
        assert listening is True, listening

    def events(self, name):
        """The payloads of the kept events of that name, in the order they came."""
        return [payload for event, payload in self.driver.execute_script("return window.__events || [];")
                if event == name]

    def pid(self):
        """The process id of the host program, which WebKitWebDriver starts as its child."""
        children = _children_of(self.driver.service.process.pid)
        assert children, "the host program is not running"
        return children[0]

    def children(self):
        """The processes the host program has started: WebKit's processes for its pages."""
        return _children_of(self.pid())

    @staticmethod
    def ended(pid):
        """Whether the process has ended (gone, or a zombie that nobody has reaped yet)."""
        found = _stat(pid)
        return found is None or found[0] in "ZX"

    def page_global(self):
        return self.driver.execute_script("return window.__PELLUCOR_DESKTOP__;")

    def quit(self):
        """Ends the session and returns once the host and every process it started have ended,
        so the data folder is no longer written to."""
        if self.driver.service.process.pid not in _drivers:
            return
        try:
            self.driver.quit()
        except Exception:  # the host may already have ended
            pass
        _drivers.discard(self.driver.service.process.pid)
        # WebKitWebDriver has been reaped, so what is left of its tree hangs below us: wait for
        # it. A process's children become ours when it ends, hence the loop.
        while adopted := _adopted():
            for pid in adopted:
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass  # reaped meanwhile


APP_ID = "com.vessmark.pellucor.desktop"


class ScratchHomeTest(unittest.TestCase):
    """Each test gets a data home of its own (its app folder in self.data); every host it
    starts with start_host() is quit before that home goes."""

    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.home.name, APP_ID)
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.quit()
        self.home.cleanup()

    def start_host(self, program, args=()):
        host = Host(program, self.home.name, args)
        self.hosts.append(host)
        return host
