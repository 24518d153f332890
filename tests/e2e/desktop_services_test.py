"""End to end: start at sign-in, os_invoke and notifications from the page of the real host.

    desktop_services_test.py <path to pellucor>

Runs on a session bus of its own; the notification service is python3-dbusmock's
notification_daemon template, started by the test.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

from host import Host

PROGRAM = os.path.abspath(sys.argv.pop(1))
APP_ID = "com.vessmark.pellucor.desktop"
NOTIFICATIONS = "org.freedesktop.Notifications"
MOCK = "org.freedesktop.DBus.Mock"


def exec_line(program):
    quoted = '"' + "".join("\\" + c if c in '"$\\`' else c for c in program) + '"'
    return "Exec=" + quoted.replace("\\", "\\\\").replace("%", "%%") + " --autostart"


class DesktopServices(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        os.environ["HOME"] = self.home.name
        os.environ["XDG_CONFIG_HOME"] = os.path.join(self.home.name, ".config")
        self.entry = os.path.join(self.home.name, ".config", "autostart", "Pellucor.desktop")
        self.hosts = []
        self.daemon = None

    def tearDown(self):
        # First: Host.quit() waits for every child of this process to end, the daemon too.
        if self.daemon:
            self.daemon.terminate()
            self.daemon.wait()
        for host in self.hosts:
            host.quit()
        self.home.cleanup()

    def start(self, *args):
        host = Host(PROGRAM, os.path.join(self.home.name, "data"), args)
        self.hosts.append(host)
        return host

    def start_notification_daemon(self):
        self.daemon = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = dbus.SessionBus()
        deadline = time.monotonic() + 60
        while not bus.name_has_owner(NOTIFICATIONS):
            self.assertLess(time.monotonic(), deadline, "the notification daemon did not start")
            time.sleep(0.05)
        return bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")

    def wait_for(self, host, script):
        return host.wait.until(lambda driver: driver.execute_script(script))

    def test_os_invoke_turns_start_at_sign_in_on_and_off(self):
        host = self.start()
        self.assertEqual(host.invoke("os_invoke", {"name": "autostart_enabled", "args": None}), [True, False])
        self.assertEqual(host.invoke("os_invoke", {"name": "autostart_set", "args": {"enabled": True}}), [True, None])
        with open(self.entry, encoding="utf-8") as f:
            entry = f.read()
        self.assertTrue(entry.startswith("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Pellucor\n"), entry)
        self.assertIn("\n" + exec_line(PROGRAM) + "\n", entry)
        self.assertEqual(host.invoke("os_invoke", {"name": "autostart_enabled", "args": None}), [True, True])
        # The facility's commands look at the same file here.
        self.assertEqual(host.invoke("autostart_enabled"), [True, True])
        self.assertEqual(host.invoke("os_invoke", {"name": "autostart_set", "args": {"enabled": "yes"}}),
                         [False, "autostart_set needs enabled: true or false"])
        self.assertEqual(host.invoke("os_invoke", {"name": "Autostart_enabled", "args": None}),
                         [False, "this platform has no command called Autostart_enabled"])
        self.assertEqual(host.invoke("os_invoke", {"name": "autostart_set", "args": {"enabled": False}}), [True, None])
        self.assertFalse(os.path.exists(self.entry))
        self.assertEqual(host.invoke("autostart_set", {"enabled": True}), [True, None])
        self.assertEqual(host.invoke("os_invoke", {"name": "autostart_enabled", "args": None}), [True, True])
        self.assertEqual(host.invoke("autostart_set", {"enabled": False}), [True, None])
        self.assertEqual(host.invoke("autostart_enabled"), [True, False])

    def test_the_start_repairs_an_entry_that_starts_another_program(self):
        os.makedirs(os.path.dirname(self.entry))
        with open(self.entry, "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\r\nName=Pellucor\r\nExec=/old/place/pellucor --autostart\r\n")
        host = self.start()
        ok, notes = host.invoke("update_journal_take")
        self.assertTrue(ok, notes)
        self.assertIn("start at sign-in: the entry did not start this program (Exec=/old/place/pellucor --autostart); "
                      "it now starts " + PROGRAM, [note["text"] for note in notes])
        with open(self.entry, encoding="utf-8") as f:
            self.assertEqual(f.read(), "[Desktop Entry]\nName=Pellucor\n" + exec_line(PROGRAM) + "\n")

    def test_a_click_on_a_notification_shows_the_window_and_tells_the_page(self):
        daemon = self.start_notification_daemon()
        host = self.start("--autostart")
        self.assertEqual(host.invoke("plugin:window|is_visible", {"label": "main"}), [True, False])
        host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__clicked = [];"
            "window.__PELLUCOR_SHELL__.event.listen('notification-clicked', (e) => window.__clicked.push(e.payload))"
            ".then(() => done(true));")
        self.assertEqual(host.invoke("notify", {"title": "New message", "body": "a <b> & c", "data": "msg:42"}),
                         [True, None])
        calls = daemon.GetMethodCalls("Notify", dbus_interface=MOCK)
        self.assertEqual(len(calls), 1)
        args = calls[0][1]
        self.assertEqual([str(args[0]), int(args[1]), str(args[2]), str(args[3]), str(args[4])],
                         ["Pellucor", 0, "pellucor-desktop", "New message", "a &lt;b&gt; &amp; c"])
        self.assertEqual([str(a) for a in args[5]], ["default", "Open"])
        self.assertEqual({str(k): str(v) for k, v in args[6].items()}, {"desktop-entry": "Pellucor"})
        self.assertEqual(int(args[7]), -1)

        daemon.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(1), "default"], dbus_interface=MOCK)
        self.assertEqual(self.wait_for(host, "return window.__clicked.length ? window.__clicked : null;"), ["msg:42"])
        self.assertEqual(host.invoke("plugin:window|is_visible", {"label": "main"}), [True, True])
        self.assertEqual(host.invoke("notification_permission"), [True, "granted"])


if __name__ == "__main__":
    unittest.main()
