"""A desktop panel's tray area, as far as the host's tray icon needs one: a StatusNotifierWatcher
on the session bus that the icon registers with, and the clicks a user makes on the icon's menu
(com.canonical.dbusmenu). Start it before the host."""
import os
import subprocess
import threading

import dbus

from host import spare
from null_sink import wait_until

WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "status_notifier_watcher.py")
MENU = "com.canonical.dbusmenu"


class Panel:
    def __init__(self):
        self.watcher = subprocess.Popen(["/usr/bin/python3", WATCHER], stdout=subprocess.PIPE, text=True)
        spare(self.watcher.pid)
        assert self.watcher.stdout.readline().strip() == "ready"
        self.items = []  # (bus name, object path) of each icon, in the order they registered
        self.statuses = []  # (bus name, status) of each status an icon announced, in order
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.watcher.stdout:
            words = line.split()
            if words[0] == "status":
                self.statuses.append(tuple(words[1:]))
            else:
                self.items.append(tuple(words))

    def choose(self, label):
        """Clicks the item `label` in the menu of the newest icon whose program still runs."""
        bus = dbus.SessionBus()

        def icon():
            living = [item for item in self.items if bus.name_has_owner(item[0])]
            return living[-1] if living else None

        name, path = wait_until(icon, what="a tray icon")
        item = bus.get_object(name, path)
        menu = bus.get_object(name, item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE))
        _, (_, _, children) = menu.GetLayout(0, -1, ["label"], dbus_interface=MENU)
        chosen = [child[0] for child in children if child[1].get("label") == label]
        assert chosen, f"no item {label!r} in the tray menu"
        menu.Event(chosen[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)

    def stop(self):
        self.watcher.terminate()
        self.watcher.wait()
