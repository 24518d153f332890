"""End to end: the page scans, sees a device, connects, subscribes, writes and gets notified,
against python3-dbusmock's BlueZ on a private system bus.

    ble_test.py <path to pellucor>
"""
import os
import subprocess
import sys
import tempfile
import unittest

import dbus
import dbusmock

from host import Host

PROGRAM = os.path.abspath(sys.argv.pop(1))
DEVICE = "AA:BB:CC:DD:EE:FF"
UART = "6e400001-b5a3-f393-e0a9-e50e24dcca9e"
RX = "6e400002-b5a3-f393-e0a9-e50e24dcca9e"
TX = "6e400003-b5a3-f393-e0a9-e50e24dcca9e"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"

# A device connects as BlueZ's do: connected first, then its services resolved.
CONNECT = ("self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(True, variant_level=1)})\n"
           "self.UpdateProperties('org.bluez.Device1', {'ServicesResolved': dbus.Boolean(True, variant_level=1)})")
DISCONNECT = ("self.UpdateProperties('org.bluez.Device1', {'ServicesResolved': dbus.Boolean(False, variant_level=1),"
              " 'Connected': dbus.Boolean(False, variant_level=1)})")

# dbus-python leaves the answer to a method that takes answer callbacks; WriteValue takes them
# from its first call on and never calls them, as a device that never acknowledges.
NEVER_ANSWERS = ("self.methods['org.bluez.GattCharacteristic1']['WriteValue'][3]._dbus_async_callbacks"
                 " = ('answer', 'refuse')")


class BluetoothLe(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.bluez, _ = cls.spawn_server_template("bluez5", {}, stdout=subprocess.DEVNULL)
        bus = cls.get_dbus(system_bus=True)
        cls.bus = bus
        mock = dbus.Interface(bus.get_object("org.bluez", "/"), "org.bluez.Mock")
        adapter = mock.AddAdapter("hci0", "pellucor-test")
        # The template's StartDiscovery reads a filter that AddAdapter never sets.
        dbus.Interface(bus.get_object("org.bluez", adapter), "org.bluez.Adapter1").SetDiscoveryFilter({})
        cls.device = mock.AddDevice("hci0", DEVICE, "TNC")
        device = cls.mock_of(cls.device)
        device.UpdateProperties("org.bluez.Device1", {"AddressType": "random"})
        device.AddMethod("org.bluez.Device1", "Connect", "", "", CONNECT)
        device.AddMethod("org.bluez.Device1", "Disconnect", "", "", DISCONNECT)
        service = cls.device + "/service0010"
        root = cls.mock_of("/")
        root.AddObject(service, "org.bluez.GattService1",
                       {"UUID": UART, "Primary": True, "Device": dbus.ObjectPath(cls.device)}, [])
        cls.rx, cls.tx = service + "/char0011", service + "/char0013"
        for path, uuid, flags in ((cls.rx, RX, ["write", "write-without-response"]), (cls.tx, TX, ["notify"])):
            root.AddObject(path, CHARACTERISTIC,
                           {"UUID": uuid, "Service": dbus.ObjectPath(service), "Flags": dbus.Array(flags, signature="s"),
                            "Value": dbus.Array([], signature="y"), "Notifying": False, "MTU": dbus.UInt16(185)},
                           [("WriteValue", "aya{sv}", "", ""), ("StartNotify", "", "", ""), ("StopNotify", "", "", "")])
        cls.home = tempfile.TemporaryDirectory()
        cls.host = Host(PROGRAM, cls.home.name)
        cls.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__ble = [];"
            "Promise.all(['ble-device', 'ble-notify', 'ble-disconnected'].map((name) =>"
            "  window.__PELLUCOR_SHELL__.event.listen(name, (e) => window.__ble.push([e.event, e.payload]))))"
            ".then(() => done(true));")

    @classmethod
    def tearDownClass(cls):
        # BlueZ's stand-in goes first, since quitting the host waits for every child of the test;
        # the bus goes last, since WebKit's own processes use it too.
        cls.bluez.terminate()
        cls.bluez.wait()
        cls.host.quit()
        cls.home.cleanup()
        super().tearDownClass()

    @classmethod
    def mock_of(cls, path):
        return dbus.Interface(cls.bus.get_object("org.bluez", path), dbusmock.MOCK_IFACE)

    def events(self, name):
        return [payload for event, payload in self.host.driver.execute_script("return window.__ble;") if event == name]

    def test_the_page_scans_connects_subscribes_and_hears_the_device(self):
        host = self.host
        self.assertEqual(host.invoke("ble_state"), [True, {"available": True, "poweredOn": True}])
        self.assertEqual(host.invoke("ble_scan_start"), [True, None])
        self.mock_of(self.device).UpdateProperties("org.bluez.Device1", {"RSSI": dbus.Int16(-52)})
        host.wait.until(lambda _: any(e["id"] == DEVICE and e["rssi"] == -52 for e in self.events("ble-device")))
        seen = [e for e in self.events("ble-device") if e["id"] == DEVICE][-1]
        self.assertEqual(seen["name"], "TNC")
        self.assertEqual(host.invoke("ble_scan_stop"), [True, None])

        ok, characteristics = host.invoke("ble_connect", {"id": "aa-bb-cc-dd-ee-ff", "name": None})
        self.assertTrue(ok, characteristics)
        self.assertEqual([(c["service"], c["uuid"], c["notify"]) for c in characteristics],
                         [(UART, RX, False), (UART, TX, True)])
        self.assertEqual(host.invoke("ble_link", {"id": DEVICE}), [True, {"address": DEVICE, "mtu": 185}])

        self.assertEqual(host.invoke("ble_subscribe", {"id": DEVICE, "characteristic": TX}), [True, None])
        self.mock_of(self.tx).UpdateProperties(CHARACTERISTIC, {"Value": dbus.ByteArray(b"\xc0\x00hi\xc0")})
        host.wait.until(lambda _: self.events("ble-notify"))
        self.assertEqual(self.events("ble-notify")[0], {"id": DEVICE, "characteristic": TX, "data": "wABoacA="})

        self.assertEqual(host.invoke("ble_write", {"id": DEVICE, "characteristic": RX, "data": "wAAAwA==",
                                                   "withResponse": False}), [True, None])
        calls = self.mock_of(self.rx).GetMethodCalls("WriteValue")
        self.assertEqual(bytes(calls[-1][1][0]), b"\xc0\x00\x00\xc0")
        self.assertEqual(str(calls[-1][1][1]["type"]), "command")

        self.assertEqual(host.invoke("ble_disconnect", {"id": DEVICE}), [True, None])
        self.assertEqual(host.invoke("ble_link", {"id": DEVICE}),
                         [False, "Bluetooth device AA:BB:CC:DD:EE:FF is not connected"])

    def test_disconnecting_ends_a_write_the_device_never_answers(self):
        host, rx = self.host, self.mock_of(self.rx)
        rx.AddMethod(CHARACTERISTIC, "WriteValue", "aya{sv}", "", NEVER_ANSWERS)
        self.addCleanup(rx.AddMethod, CHARACTERISTIC, "WriteValue", "aya{sv}", "", "")
        for with_response in (True, False):
            with self.subTest(with_response=with_response):
                ok, characteristics = host.invoke("ble_connect", {"id": DEVICE, "name": None})
                self.assertTrue(ok, characteristics)
                before = len(rx.GetMethodCalls("WriteValue"))
                host.driver.execute_script(
                    "const outcome = (o) => { window.__write = o; };"
                    "window.__write = undefined;"
                    "window.__PELLUCOR_SHELL__.core.invoke('ble_write', arguments[0])"
                    ".then(() => outcome('answered'), (e) => outcome(String(e)));",
                    {"id": DEVICE, "characteristic": RX, "data": "wAAAwA==", "withResponse": with_response})
                host.wait.until(lambda _: len(rx.GetMethodCalls("WriteValue")) > before)
                self.assertEqual(host.invoke("ble_disconnect", {"id": DEVICE}), [True, None])
                outcome = host.wait.until(lambda _: host.driver.execute_script("return window.__write;"))
                self.assertEqual(outcome, f"write to {RX} on {DEVICE} failed: the device was disconnected")


if __name__ == "__main__":
    unittest.main()
