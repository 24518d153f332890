"""The packages of the `package` target, unpacked into scratch roots the way a package tool
installs them: the installed program runs, the application menu finds its entry and icons, the
package fields and dependencies are right, and each installed program knows its package kind.

    package_test.py <folder the packages were made in> <host fingerprint> [unittest arguments]
"""
import configparser
import glob
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

MADE = sys.argv.pop(1)
FINGERPRINT = sys.argv.pop(1)
SUMMARY = "Pellucor desktop host with sound card packet modem, SSTV and CW"
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "description.txt")) as f:
    DESCRIPTION = f.read().strip()
APP_ID = "com.vessmark.pellucor.desktop"
# The icon list's PNGs at their freedesktop sizes.
ICON_SIZES = [32, 128, 256, 512]
# What the program links or loads, as Debian 12 names the packages.
DEB_DEPENDS = ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libsodium23", "libcurl4", "libzip4",
               "libbrotli1", "libpng16-16", "libicu72", "libasound2", "libudev1", "libayatana-appindicator3-1"]
# What it reaches at run time besides: the keyring's Secret Service and the sound server's ALSA plugin.
DEB_RECOMMENDS = ["gnome-keyring", "libasound2-plugins"]
# What both packages suggest: only Bluetooth radios need it.
SUGGESTS = "bluez"
# What Debian's hardening leaves in a program (readelf's view): relocations read-only after an
# immediate binding, position independence, stack protection and fortified library calls.
HARDENING = [
    ("read-only relocations", ["-lW"], r"\bGNU_RELRO\b"),
    ("immediate binding", ["-dW"], r"\(FLAGS_1\).*\bNOW\b"),
    ("position independence", ["-dW"], r"\(FLAGS_1\).*\bPIE\b"),
    ("stack protection", ["--dyn-syms", "-W"], r"\b__stack_chk_fail\b"),
    ("fortified calls", ["--dyn-syms", "-W"], r"\b__\w+_chk\b"),
]
# A sanitizer build goes without fortified calls: the sanitizers check those calls themselves.
if os.environ.get("PELLUCOR_SANITIZED"):
    HARDENING = [check for check in HARDENING if check[0] != "fortified calls"]


def package(pattern):
    found = glob.glob(os.path.join(MADE, pattern))
    return found[0] if len(found) == 1 else None


def unpack_deb(path, root):
    subprocess.run(["dpkg-deb", "-x", path, root], check=True)


def unpack_rpm(path, root):
    with open(path, "rb") as rpm, tempfile.TemporaryFile() as archive:
        subprocess.run(["rpm2archive", "-"], stdin=rpm, stdout=archive, check=True)
        archive.seek(0)
        with tarfile.open(fileobj=archive) as tar:
            tar.extractall(root)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


def journal_after_start(program, home):
    """Starts the installed program on a data folder that holds a newer downloaded installer and
    answers the journal once the start has decided what to do with it."""
    held = os.path.join(home, APP_ID, "update")
    os.makedirs(held)
    with open(os.path.join(held, "held.json"), "w") as f:
        json.dump({"version": "99.0.0", "signature": "s", "size": 1, "heldAt": 1, "feed": None,
                   "handedOver": None}, f)
    with open(os.path.join(held, "held-setup.exe"), "wb") as f:
        f.write(b"x")
    journal = os.path.join(held, "journal.log")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    with open(os.path.join(home, "stderr"), "wb") as err:
        process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        # A safety net only: the start normally decides within a second or two.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(journal) and "99.0.0" in open(journal).read():
                return open(journal).read()
            time.sleep(0.1)
        raise AssertionError("no journal note about the held installer; the program said: "
                             + open(os.path.join(home, "stderr")).read())
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
        process.wait()


class Installed(unittest.TestCase):
    def check_installed(self, path, unpack, kind):
        with tempfile.TemporaryDirectory() as root:
            unpack(path, root)
            program = os.path.join(root, "usr", "bin", "pellucor")
            shown = subprocess.run([program, "--host-fingerprint"], capture_output=True, text=True, timeout=60)
            self.assertEqual((shown.returncode, shown.stdout.strip()), (0, FINGERPRINT), shown.stderr)
            for what, options, pattern in HARDENING:
                elf = subprocess.run(["readelf", *options, program], capture_output=True, text=True, check=True).stdout
                self.assertRegex(elf, pattern, what)

            entry = os.path.join(root, "usr", "share", "applications", "pellucor.desktop")
            checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual((checked.returncode, checked.stdout), (0, ""))
            parser = configparser.ConfigParser(interpolation=None)
            parser.optionxform = str
            parser.read(entry)
            fields = dict(parser["Desktop Entry"])
            self.assertEqual(fields["Name"], "Pellucor")
            self.assertEqual(fields["Exec"], "pellucor")
            self.assertEqual(fields["Categories"], "Network;HamRadio;")
            for size in ICON_SIZES:
                icon = os.path.join(root, "usr", "share", "icons", "hicolor", f"{size}x{size}", "apps",
                                    fields["Icon"] + ".png")
                self.assertEqual(png_size(icon), (size, size))

            with tempfile.TemporaryDirectory() as home:
                journal = journal_after_start(program, home)
            self.assertIn(f"not installing 99.0.0 at start: this copy came as a .{kind} package", journal)

    def test_deb(self):
        deb = package("pellucor-desktop_1.16.2_amd64.deb")
        self.assertIsNotNone(deb, os.listdir(MADE))
        field = lambda name: subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                                            check=True).stdout.strip()
        self.assertEqual((field("Package"), field("Version")), ("pellucor-desktop", "1.16.2"))
        synopsis, _, long = field("Description").partition("\n")
        self.assertEqual(synopsis, SUMMARY)
        self.assertEqual(" ".join(long.split()), " ".join(DESCRIPTION.split()))
        names = lambda text: {alternative.split()[0] for alternative in text.replace("|", ",").split(",")}
        self.assertEqual([name for name in DEB_DEPENDS if name not in names(field("Depends"))], [])
        self.assertEqual([name for name in DEB_RECOMMENDS if name not in names(field("Recommends"))], [])
        self.assertIn(SUGGESTS, names(field("Suggests")))
        # What a Debian packager checks first; its warnings are in the README.
        checked = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True, text=True)
        self.assertEqual((checked.returncode, [l for l in checked.stdout.splitlines() if l.startswith("E:")]), (0, []),
                         checked.stdout + checked.stderr)
        self.check_installed(deb, unpack_deb, "deb")

    def test_rpm(self):
        if not shutil.which("rpmbuild"):
            self.skipTest("rpmbuild is not installed (Debian package rpm), so no .rpm was made")
        rpm = package("pellucor-desktop-1.16.2-1.x86_64.rpm")
        self.assertIsNotNone(rpm, os.listdir(MADE))
        fields = subprocess.run(["rpm", "-qp", "--qf", "%{NAME}|%{VERSION}|%{RELEASE}|%{LICENSE}|%{VENDOR}|%{SUMMARY}|%{DESCRIPTION}", rpm],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual([field.strip() for field in fields.split("|")],
                         ["pellucor-desktop", "1.16.2", "1", "Proprietary", "Vessmark", SUMMARY, DESCRIPTION])
        requires = subprocess.run(["rpm", "-qpR", rpm], capture_output=True, text=True, check=True).stdout
        for name in ["libwebkit2gtk-4.1.so.0()(64bit)", "libsecret-1.so.0()(64bit)", "libayatana-appindicator3.so.1"]:
            self.assertIn(name, requires)
        suggests = subprocess.run(["rpm", "-qp", "--suggests", rpm], capture_output=True, text=True, check=True).stdout
        self.assertEqual(suggests.split(), [SUGGESTS])
        self.check_installed(rpm, unpack_rpm, "rpm")


if __name__ == "__main__":
    unittest.main()
