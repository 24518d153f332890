"""scripts/install-deps --list: the packages of the sections named, as make run and make test
name them, read from the real debian-packages.txt.

    install_deps_test.py <source folder> [unittest arguments]
"""
import os
import subprocess
import sys
import unittest

ROOT = sys.argv.pop(1)
SCRIPT = os.path.join(ROOT, "scripts", "install-deps")


def listed(*sections):
    done = subprocess.run([SCRIPT, "--list", *sections], capture_output=True, text=True)
    return done.returncode, done.stdout.split(), done.stderr


class Sections(unittest.TestCase):
    def test_sections_hold_their_packages(self):
        # A few names each section must hold, and names of other sections it must not.
        cases = [
            (["build", "run"], ["build-essential", "libwebkit2gtk-4.1-dev", "zlib1g-dev", "libayatana-appindicator3-1"],
             ["libgtest-dev", "libbenchmark-dev", "xvfb", "gnome-keyring", "rpm", "lintian"]),
            (["run"], ["libayatana-appindicator3-1"], ["cmake", "libgtk-3-dev"]),
            (["package"], ["rpm"], ["cmake", "xvfb"]),
            (["test"], ["libgtest-dev", "libgmock-dev", "libbenchmark-dev", "xvfb", "lintian"], ["cmake", "rpm"]),
        ]
        for sections, present, absent in cases:
            status, names, err = listed(*sections)
            self.assertEqual(status, 0, err)
            self.assertEqual([n for n in present if n not in names], [], sections)
            self.assertEqual([n for n in absent if n in names], [], sections)

    def test_every_package_is_in_one_section_and_all_are_listed_without_sections(self):
        parts = [listed(s)[1] for s in ["build", "run", "package", "test"]]
        every = [name for part in parts for name in part]
        self.assertEqual(len(every), len(set(every)))
        with open(os.path.join(ROOT, "debian-packages.txt")) as f:
            in_file = [w for line in f if not line.lstrip().startswith("#") for w in line.split()]
        self.assertEqual(sorted(every), sorted(in_file))
        self.assertEqual(sorted(listed()[1]), sorted(in_file))

    def test_an_unknown_section_is_refused(self):
        status, names, err = listed("build", "tests")
        self.assertEqual((status, names), (2, []))
        self.assertIn("no section [tests]", err)


if __name__ == "__main__":
    unittest.main()
