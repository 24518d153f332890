#!/usr/bin/python3
"""A small Secret Service on the session bus for the failures gnome-keyring cannot produce.

Usage: secret_service_standin.py MODE [ARG]. Prints "ready" once it owns org.freedesktop.secrets
and ends when its standard input closes. Every method call is logged to standard error.

Modes: normal, no-default, dismiss-unlock, unlock-prompt, dismiss-create, create-prompt,
secret TEXT (an item holding TEXT), two-items, bad-padding, plain-only, readback-other.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from gi.repository import GLib

PRIME = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/test"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
PROPS_IFACE = "org.freedesktop.DBus.Properties"

mode = sys.argv[1]
arg = sys.argv[2] if len(sys.argv) > 2 else ""
sessions = {}   # path -> AES key (None for plain)
items = {}      # path -> secret bytes
if mode == "secret":
    items[COLLECTION + "/1"] = arg.encode()
if mode in ("bad-padding", "unlock-prompt"):
    items[COLLECTION + "/1"] = b"33" * 32
if mode == "two-items":
    items[COLLECTION + "/1"] = b"11" * 32
    items[COLLECTION + "/2"] = b"22" * 32


def log(*words):
    print(" ".join(str(w) for w in words), file=sys.stderr, flush=True)


def encrypt(key, plain, bad_padding=False):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain) + padder.finalize()
    if bad_padding:
        # A last byte of 0 is never valid padding; a flipped cipher byte only is, now and then.
        data = data[:-1] + b"\0"
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv, enc.update(data) + enc.finalize()


def decrypt(key, iv, value):
    dec = Cipher(algorithms.AES(key), modes.CBC(bytes(iv))).decryptor()
    data = dec.update(bytes(value)) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(data) + unpadder.finalize()


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, dismissed, result):
        super().__init__(bus, path)
        self.dismissed, self.result = dismissed, result

    @dbus.service.method("org.freedesktop.Secret.Prompt", in_signature="s")
    def Prompt(self, window_id):
        log("Prompt", self.dismissed)
        GLib.idle_add(lambda: self.Completed(self.dismissed, self.result) and False)

    @dbus.service.signal("org.freedesktop.Secret.Prompt", signature="bv")
    def Completed(self, dismissed, result):
        pass


class Item(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Secret.Item", in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        log("GetSecret", self.__dbus_object_path__)
        key = sessions[session]
        iv, value = encrypt(key, items[self.__dbus_object_path__], bad_padding=mode == "bad-padding")
        return (session, dbus.ByteArray(iv), dbus.ByteArray(value), "text/plain")


def export_items(bus):
    for path in items:
        if path not in exported:
            exported.add(path)
            Item(bus, path)


exported = set()


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Secret.Session")
    def Close(self):
        log("Close")
        self.remove_from_connection()


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, BASE)
        self.bus = bus
        self.count = 0
        self.locked = mode in ("dismiss-unlock", "unlock-prompt")

    def next_path(self, kind):
        self.count += 1
        return "%s/%s/%d" % (BASE, kind, self.count)

    def prompt(self, dismissed, result):
        path = self.next_path("prompt")
        Prompt(self.bus, path, dismissed, result)
        return dbus.ObjectPath(path)

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        log("OpenSession", algorithm)
        path = self.next_path("session")
        if algorithm == "plain":
            Session(self.bus, path)
            sessions[path] = None
            return dbus.String("", variant_level=1), dbus.ObjectPath(path)
        if mode == "plain-only" or algorithm != "dh-ietf1024-sha256-aes128-cbc-pkcs7":
            raise dbus.exceptions.DBusException("no such algorithm", name="org.freedesktop.DBus.Error.NotSupported")
        private = int.from_bytes(os.urandom(128), "big") % (PRIME - 2) + 1
        public = pow(2, private, PRIME).to_bytes(128, "big")
        shared = pow(int.from_bytes(bytes(value), "big"), private, PRIME).to_bytes(128, "big")
        sessions[path] = HKDF(algorithm=hashes.SHA256(), length=16, salt=None, info=b"").derive(shared)
        Session(self.bus, path)
        return dbus.ByteArray(public, variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        log("ReadAlias", name)
        return dbus.ObjectPath("/" if mode == "no-default" else COLLECTION)

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log("Unlock")
        if mode == "dismiss-unlock":
            return dbus.Array([], signature="o"), self.prompt(True, dbus.Array([], signature="o", variant_level=1))
        self.locked = False
        return dbus.Array([], signature="o"), self.prompt(False, dbus.Array(objects, signature="o", variant_level=1))

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == COLLECTION_IFACE:
            return {"Locked": dbus.Boolean(self.locked, variant_level=1)}
        return {"Collections": dbus.Array([COLLECTION], signature="o", variant_level=1)}


class Collection(dbus.service.Object):
    def __init__(self, bus, service):
        super().__init__(bus, COLLECTION)
        self.service = service

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        log("SearchItems", sorted((str(k), str(v)) for k, v in attributes.items()))
        paths = sorted(items)
        if mode == "readback-other" and paths:
            return dbus.Array([COLLECTION + "/other"], signature="o")
        return dbus.Array(paths, signature="o")

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        label = str(properties.get("org.freedesktop.Secret.Item.Label"))
        attributes = sorted((str(k), str(v)) for k, v in properties.get("org.freedesktop.Secret.Item.Attributes", {}).items())
        log("CreateItem", repr(label), attributes, str(secret[3]), bool(replace))
        session, iv, value, _ = secret
        plain = decrypt(sessions[session], iv, value)
        path = COLLECTION + "/1"
        if mode == "dismiss-create":
            return dbus.ObjectPath("/"), self.service.prompt(True, dbus.String("", variant_level=1))
        items[path] = plain
        if mode == "readback-other":
            items[COLLECTION + "/other"] = b"ab" * 32
        export_items(self.service.bus)
        if mode == "create-prompt":
            return dbus.ObjectPath("/"), self.service.prompt(False, dbus.ObjectPath(path, variant_level=1))
        return dbus.ObjectPath(path), dbus.ObjectPath("/")

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Locked": dbus.Boolean(self.service.locked, variant_level=1)}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus)
    Collection(bus, service)
    export_items(bus)
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR, lambda *a: loop.quit())
    print("ready", flush=True)
    loop.run()
    del name


main()
