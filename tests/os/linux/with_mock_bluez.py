"""Runs a command with python3-dbusmock's BlueZ on a private system bus (exported as
DBUS_SYSTEM_BUS_ADDRESS), holding these devices:

    00:11:22:33:44:55  "TNC-Pi"     paired, Serial Port Profile, on hci0 and on hci1
    00:1A:7D:DA:71:13  "Mobilinkd"  paired, Serial Port Profile written in capitals
    AA:BB:CC:DD:EE:01  "Headset"    paired, no Serial Port Profile
    AA:BB:CC:DD:EE:02  "Stranger"   not paired, Serial Port Profile
    AA:BB:CC:DD:EE:03  Alias "", Name "Kenwood"  paired, Serial Port Profile

    with_mock_bluez.py COMMAND [ARGS...]
"""
import subprocess
import sys

import dbus
import dbusmock

SPP = "00001101-0000-1000-8000-00805f9b34fb"
AUDIO = "0000110b-0000-1000-8000-00805f9b34fb"


def main():
    dbusmock.DBusTestCase.start_system_bus()
    server, manager = dbusmock.DBusTestCase.spawn_server_template("bluez5", {}, stdout=subprocess.DEVNULL)
    try:
        bluez = dbus.Interface(manager, "org.bluez.Mock")
        bus = dbusmock.DBusTestCase.get_dbus(system_bus=True)
        bluez.AddAdapter("hci0", "radio-desk")
        bluez.AddAdapter("hci1", "second-dongle")

        def device(adapter, address, alias, paired, uuids, **more):
            path = bluez.AddDevice(adapter, address, alias)
            if paired:
                bluez.PairDevice(adapter, address, 0)
            properties = dbus.Interface(bus.get_object("org.bluez", path), dbus.PROPERTIES_IFACE)
            properties.Set("org.bluez.Device1", "UUIDs", dbus.Array(uuids, signature="s"))
            for name, value in more.items():
                properties.Set("org.bluez.Device1", name, value)

        device("hci0", "00:11:22:33:44:55", "TNC-Pi", True, [AUDIO, SPP])
        device("hci1", "00:11:22:33:44:55", "TNC-Pi", True, [SPP])
        device("hci0", "00:1A:7D:DA:71:13", "Mobilinkd", True, [SPP.upper()])
        device("hci0", "AA:BB:CC:DD:EE:01", "Headset", True, [AUDIO])
        device("hci0", "AA:BB:CC:DD:EE:02", "Stranger", False, [SPP])
        device("hci0", "AA:BB:CC:DD:EE:03", "Kenwood", True, [SPP], Alias=dbus.String(""))
        return subprocess.call(sys.argv[1:])
    finally:
        server.terminate()
        server.wait()
        dbusmock.DBusTestCase.stop_dbus(dbusmock.DBusTestCase.system_bus_pid)


if __name__ == "__main__":
    sys.exit(main())
