"""End to end: the host's start-up with its data folder, key and state.db, and page reloads.

    startup_test.py <path to pellucor>
"""
import os
import sys
import time
import unittest

from host import ScratchHomeTest, journal

PROGRAM = os.path.abspath(sys.argv.pop(1))


class StartUp(ScratchHomeTest):
    def start(self, *args):
        return self.start_host(PROGRAM, args)

    def journal(self):
        return journal(self.data)

    def test_first_start_makes_the_folder_key_and_an_empty_store(self):
        host = self.start()
        page_global = host.page_global()
        self.assertEqual(page_global["state"], {})
        self.assertIn(page_global["keyStore"], ("keyring", "file"))
        expected_key_file = "key.plain" if page_global["keyStore"] == "file" else "key.keyring"
        self.assertTrue(os.path.isfile(os.path.join(self.data, expected_key_file)))
        self.assertTrue(os.path.isfile(os.path.join(self.data, "state.db")))
        self.assertEqual(page_global["launchedAtLogin"], False)
        self.assertEqual(page_global["bundle"]["builtIn"], True)
        if os.environ.get("EXPECT_KEY_STORE"):
            self.assertEqual(page_global["keyStore"], os.environ["EXPECT_KEY_STORE"])

    def test_a_link_at_the_frame_filters_folder_is_never_written_through(self):
        elsewhere = os.path.join(self.home.name, "elsewhere")
        os.makedirs(elsewhere)
        os.makedirs(self.data)
        os.symlink(elsewhere, os.path.join(self.data, "content-filters"))
        # The filter is not made: the page loads without it, and its commands work as ever.
        host = self.start()
        self.assertEqual(host.invoke("kv_all"), [True, {}])
        self.assertEqual(os.listdir(elsewhere), [])

    def test_stored_pairs_survive_a_restart_and_reach_the_page(self):
        host = self.start()
        self.assertEqual(host.invoke("kv_set", {"key": "call", "value": "N0CALL-7"}), [True, None])
        self.assertEqual(host.invoke("kv_set", {"key": "tag", "value": "</script><b>"}), [True, None])
        host.driver.refresh()
        self.assertEqual(host.page_global()["state"], {"call": "N0CALL-7", "tag": "</script><b>"})
        host.quit()
        again = self.start()
        self.assertEqual(again.page_global()["state"], {"call": "N0CALL-7", "tag": "</script><b>"})
        self.assertEqual(again.invoke("kv_all"), [True, {"call": "N0CALL-7", "tag": "</script><b>"}])

    def test_a_reload_closes_the_pages_databases_and_notes_it(self):
        host = self.start()
        for name in ("notes.db", "B.db"):
            self.assertEqual(host.invoke("db_open", {"name": name}), [True, None])
        self.assertTrue(host.invoke("db_execute", {"name": "notes.db", "sql": "CREATE TABLE t (x)", "params": []})[0])
        self.assertTrue(host.invoke("db_execute", {"name": "notes.db", "sql": "BEGIN", "params": []})[0])
        host.driver.refresh()
        # The new page's call comes after the closing, whose note is written by then.
        self.assertEqual(host.invoke("db_query", {"name": "notes.db", "sql": "SELECT 1", "params": []}),
                         [False, "database 'notes.db' is not open; call db_open first"])
        self.assertEqual(self.journal(), [
            "the window loaded a page: closed what the page before it left open: the database B.db, the database notes.db "
            "(in a transaction that page never finished, which was rolled back)"])
        host.driver.refresh()
        self.assertEqual(len(self.journal()), 1, "a reload with nothing open writes nothing")

    def test_a_start_at_sign_in_keeps_the_window_hidden(self):
        host = self.start("--autostart")
        self.assertEqual(host.page_global()["launchedAtLogin"], True)
        self.assertEqual(host.invoke("plugin:window|is_visible", {"label": "main"}), [True, False])


if __name__ == "__main__":
    unittest.main()
