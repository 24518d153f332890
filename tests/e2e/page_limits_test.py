"""End to end: what the page may not do with its databases in the real host. SQL that would
reach native code, the key or the schema is refused; the host's own files are no page database;
a statement that never ends neither holds the window nor outlives its limit, also after a page
load.

    page_limits_test.py <path to pellucor-test-key>

The test program takes its statement limit from PELLUCOR_TEST_STATEMENT_LIMIT_MS: short where
a test waits for the limit, far away where a test must not meet it.
"""
import os
import sys
import time
import unittest

from selenium.webdriver.support.ui import WebDriverWait

from host import TIME_FACTOR, ScratchHomeTest, journal

PROGRAM = os.path.abspath(sys.argv.pop(1))
LIMIT_VARIABLE = "PELLUCOR_TEST_STATEMENT_LIMIT_MS"

ENDLESS = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) AS n FROM r"
# Never ends either, but writes a row first, so the database's journal shows that it runs.
ENDLESS_WRITER = ("INSERT INTO t WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) "
                  "SELECT i FROM r WHERE i = 1")

NOT_AUTHORIZED = "failed to prepare statement: not authorized"
NO_TOKENIZER = "failed to prepare statement: not authorized to use function: fts3_tokenizer"
TOO_BIG = "string or blob too big"
LARGEST_ROWS = "failed to read row: the rows are larger than 67108864 bytes"
HOST_FILE = "the host keeps a file of that name in the data folder"
SIDE_FILE = ("a name ending in -journal, -wal or -shm is the name of a file the database engine keeps "
             "beside another database")


class PageLimits(ScratchHomeTest):
    def tearDown(self):
        super().tearDown()
        os.environ.pop(LIMIT_VARIABLE, None)

    def start(self, limit_ms):
        os.environ[LIMIT_VARIABLE] = str(limit_ms)
        return self.start_host(PROGRAM)

    def answer(self, host, name, args):
        answer = host.invoke(name, args)
        self.assertTrue(answer[0], f"{name} {args}: {answer}")
        return answer[1]

    def sql(self, host, command, sql, params=None, name="notes.db"):
        return host.invoke(command, {"name": name, "sql": sql, "params": params or []})

    @staticmethod
    def call_later(host, key, name, args):
        """Makes a call from the page without waiting for it; its answer is kept under `key`."""
        host.driver.execute_script(
            "window.__later = window.__later || {};"
            "const key = arguments[0];"
            "window.__PELLUCOR_SHELL__.core.invoke(arguments[1], arguments[2])"
            ".then((v) => { window.__later[key] = [true, v]; }, (e) => { window.__later[key] = [false, e]; });",
            key, name, args)

    @staticmethod
    def later(host, key):
        return host.driver.execute_script("return (window.__later || {})[arguments[0]] || null;", key)

    def query_behind_60_mib(self, host, sql):
        """Opens a.db with a table t and b.db, then runs `sql` on a.db with 60 MiB as ?1 and,
        right behind it, a query on b.db; gives the query's answer, without waiting for `sql`."""
        for name in ("a.db", "b.db"):
            self.assertEqual(host.invoke("db_open", {"name": name}), [True, None])
        self.assertTrue(self.sql(host, "db_execute", "CREATE TABLE t (i)", name="a.db")[0])
        # The page itself takes seconds to send so much on a loaded machine.
        host.driver.set_script_timeout(120 * TIME_FACTOR)
        return host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const invoke = window.__PELLUCOR_SHELL__.core.invoke;"
            "invoke('db_execute', {name: 'a.db', sql: arguments[0], params: ['x'.repeat(60 << 20)]});"
            "invoke('db_query', {name: 'b.db', sql: 'SELECT 3 AS three', params: []}).then(done, done);",
            sql)

    def journal(self):
        return journal(self.data)

    def wait_for_file(self, name):
        path = os.path.join(self.data, name)
        deadline = time.monotonic() + 60
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, f"{name} never appeared")
            time.sleep(0.02)

    def test_page_sql_reaches_no_native_code_key_or_schema(self):
        host = self.start(600000)
        self.assertEqual(host.invoke("db_open", {"name": "notes.db"}), [True, None])
        self.assertTrue(self.sql(host, "db_execute", "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)")[0])
        self.assertTrue(self.sql(host, "db_execute", "INSERT INTO t (body) VALUES ('kept words')")[0])
        elsewhere = os.path.join(self.home.name, "copy.db")
        cases = [
            # Where libsqlite3 lies in memory, and a pointer the next fts3 table would call.
            ("db_query", "SELECT hex(fts3_tokenizer('simple')) AS p", [], NO_TOKENIZER),
            ("db_execute", "SELECT fts3_tokenizer('simple', x'4141414141414141')", [], NO_TOKENIZER),
            ("db_execute", "SELECT fts3_tokenizer('simple', ?1)", [{"bytes": "QUFBQUFBQUE="}], NO_TOKENIZER),
            ("db_execute", "CREATE VIRTUAL TABLE v3 USING fts3(tokenize=simple)", [], None),
            ("db_execute", "INSERT INTO v3 VALUES ('the host is still here')", [], None),
            ("db_query", "SELECT load_extension('libc.so.6')", [],
             "failed to prepare statement: not authorized to use function: load_extension"),
            ("db_execute", f"ATTACH '{elsewhere}' AS x", [], NOT_AUTHORIZED),
            ("db_execute", f"VACUUM INTO '{elsewhere}'", [], "failed to execute statement: authorization denied"),
            ("db_execute", "PRAGMA hexkey = '00'", [], NOT_AUTHORIZED),
            ("db_execute", "PRAGMA writable_schema = ON", [], None),
            ("db_execute", "UPDATE sqlite_master SET sql = 'CREATE TABLE t (' WHERE name = 't'", [],
             "failed to prepare statement: table sqlite_master may not be modified"),
            # What pages keep doing.
            ("db_execute", "CREATE VIRTUAL TABLE f5 USING fts5(body, content='t', content_rowid='id')", [], None),
            ("db_execute", "CREATE TRIGGER t_f5 AFTER INSERT ON t BEGIN "
                           "INSERT INTO f5 (rowid, body) VALUES (new.id, new.body); END", [], None),
            ("db_execute", "CREATE VIRTUAL TABLE f4 USING fts4(body, tokenize=porter)", [], None),
            ("db_execute", "INSERT INTO f4 (body) VALUES ('worlds apart')", [], None),
            ("db_execute", "INSERT INTO t (body) VALUES ('hello world')", [], None),
            ("db_execute", "CREATE TEMP TABLE scratch (v)", [], None),
            ("db_execute", "VACUUM", [], None),
        ]
        for command, sql, params, error in cases:
            with self.subTest(sql=sql):
                answer = self.sql(host, command, sql, params)
                self.assertEqual(answer if error else answer[0], [False, error] if error else True, answer)
        self.assertFalse(os.path.exists(elsewhere))
        self.assertEqual(self.sql(host, "db_query", "SELECT rowid AS id FROM f5 WHERE f5 MATCH 'world'"),
                         [True, [{"id": 2}]])
        self.assertEqual(self.sql(host, "db_query", "SELECT count(*) AS n FROM f4 WHERE f4 MATCH 'world'"),
                         [True, [{"n": 1}]])
        # The schema is whole: the database opens again.
        self.assertEqual(host.invoke("db_close", {"name": "notes.db"}), [True, None])
        self.assertEqual(host.invoke("db_open", {"name": "notes.db"}), [True, None])
        self.assertEqual(self.sql(host, "db_query", "SELECT body FROM t WHERE id = 1"), [True, [{"body": "kept words"}]])
        self.assertTrue(self.answer(host, "kv_all", {}) is not None)

    def test_the_hosts_own_names_are_no_page_database(self):
        host = self.start(600000)
        names = [
            ("state.db", HOST_FILE), ("key.plain", HOST_FILE), ("key.keyring", HOST_FILE),
            ("location.asked", HOST_FILE), ("modem-capture.wav", HOST_FILE), ("update", HOST_FILE),
            ("basemaps", HOST_FILE), ("sstv", HOST_FILE), ("sstv-live", HOST_FILE), ("sstv-send", HOST_FILE),
            ("sstv-picked", HOST_FILE), ("sstv-export", HOST_FILE),
            ("state.db-journal", SIDE_FILE), ("state.db-wal", SIDE_FILE), ("state.db-shm", SIDE_FILE),
            ("notes.db-journal", SIDE_FILE), ("notes.db-wal", SIDE_FILE), ("notes.db-shm", SIDE_FILE),
        ]
        self.assertEqual(host.invoke("db_open", {"name": "notes.db"}), [True, None])
        before = sorted(os.listdir(self.data))
        for name, why in names:
            with self.subTest(name=name):
                self.assertEqual(host.invoke("db_open", {"name": name}),
                                 [False, f"cannot open database '{name}': {why}"])
                self.assertEqual(self.sql(host, "db_execute", "CREATE TABLE x (v)", name=name),
                                 [False, f"database '{name}' is not open; call db_open first"])
                self.assertEqual(host.invoke("db_close", {"name": name}), [True, None])
        self.assertEqual(sorted(os.listdir(self.data)), before)
        # Another spelling is another file, which the host never touches.
        self.assertEqual(host.invoke("db_open", {"name": "State.db"}), [True, None])
        self.assertTrue(self.sql(host, "db_execute", "CREATE TABLE kept (v)", name="State.db")[0])
        host.quit()
        again = self.start(600000)
        self.assertIn("state", again.page_global())
        self.assertEqual(again.invoke("db_open", {"name": "State.db"}), [True, None])

    def test_page_sql_stays_within_its_documented_limits(self):
        host = self.start(600000)
        host.driver.set_script_timeout(120)  # some cases build a hundred megabytes first
        self.assertEqual(host.invoke("db_open", {"name": "notes.db"}), [True, None])
        self.assertTrue(self.sql(host, "db_execute", "CREATE TEMP TABLE scratch (v)")[0])
        rows = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < {}) "
        longest = "n" * 248
        cases = [
            ("db_query", {"sql": "SELECT randomblob(999999999) AS a, randomblob(999999999) AS b, "
                                 "randomblob(999999999) AS c"}, f"failed to read row: {TOO_BIG}"),
            ("db_execute", {"sql": "SELECT hex(zeroblob(499999999))"}, f"failed to execute statement: {TOO_BIG}"),
            ("db_query", {"sql": rows.format(100) + "SELECT length(group_concat(hex(zeroblob(500000)))) AS n FROM r"},
             f"failed to read row: {TOO_BIG}"),
            ("db_query", {"sql": "SELECT " + ", ".join(f"CAST(zeroblob(60000000) AS TEXT) AS b{i}" for i in range(4))},
             "failed to read row: out of memory"),
            # Counted as a number's 8 bytes, these rows once passed; each holds far more as JSON.
            ("db_query", {"sql": rows.format(8000000) + 'SELECT 1 AS "" FROM r'}, LARGEST_ROWS),
            ("db_execute", {"sql": "INSERT INTO scratch " + rows.format(200) + "SELECT zeroblob(1000000) FROM r"},
             "failed to execute statement: database or disk is full"),
            ("db_execute", {"sql": "SELECT '" + "x" * (1 << 20) + "'"}, "failed to prepare statement: statement too long"),
            ("db_query", {"sql": "SELECT " + ", ".join(["1"] * 1001)},
             "failed to prepare statement: too many columns in result set"),
            ("db_execute", {"sql": "PRAGMA page_size = 8192"}, NOT_AUTHORIZED),
            ("db_open", {"name": longest},
             f"cannot open database '{longest}': a database name may be at most 247 bytes long, so that the files "
             "the database engine keeps beside it have names the file system takes"),
        ]
        for command, args, error in cases:
            with self.subTest(command=command, args=str(args)[:100]):
                call = {"name": "notes.db", "params": []} | args if command != "db_open" else args
                self.assertEqual(host.invoke(command, call), [False, error])
        self.assertEqual(sorted(os.listdir(self.data)).count(longest), 0)
        # SQLite's printf answers NULL for a value past the limit, and the host's at once.
        padded = " + ".join(["length(printf('%.*c', 900000000, 'x'))"] * 6)
        self.assertEqual(self.sql(host, "db_query", f"SELECT {padded} AS n"), [True, [{"n": None}]])
        # The database stays usable, and so does the room the temporary table gave back.
        self.assertTrue(self.sql(host, "db_execute", "DELETE FROM scratch")[0])
        self.assertTrue(self.sql(host, "db_execute", "INSERT INTO scratch " + rows.format(20) +
                                 "SELECT zeroblob(1000000) FROM r")[0])
        self.assertEqual(self.sql(host, "db_query", "SELECT count(*) AS n FROM scratch"), [True, [{"n": 20}]])
        self.assertTrue(self.sql(host, "db_execute", "VACUUM")[0])
        self.assertEqual(self.sql(host, "db_query", "PRAGMA page_size"), [True, [{"page_size": 4096}]])
        self.assertEqual(host.invoke("db_open", {"name": "n" * 247}), [True, None])
        self.assertTrue(self.sql(host, "db_execute", "CREATE TABLE t (v)", name="n" * 247)[0])

    def test_a_statement_of_long_function_calls_stops_at_the_limit(self):
        # Each call builds a large value; together they would run for minutes.
        host = self.start(2000)
        self.assertEqual(host.invoke("db_open", {"name": "notes.db"}), [True, None])
        cases = [
            ("printf", "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) "
                       "SELECT sum(length(printf('%.*c', 60000000, 'x'))) AS n FROM r"),
            # One row: no jump between the calls for the statement limit to act on.
            ("one row", "SELECT " + " + ".join(["length(hex(randomblob(8000000)))"] * 900) + " AS n"),
        ]
        for key, sql in cases:
            with self.subTest(key):
                self.call_later(host, key, "db_query", {"name": "notes.db", "sql": sql, "params": []})
                answer = WebDriverWait(host.driver, 60).until(lambda _: self.later(host, key))
                self.assertEqual(answer,
                                 [False, "failed to read row: stopped after 2 s, the longest a statement may run"])
        self.assertEqual(self.sql(host, "db_query", "SELECT 1 AS one"), [True, [{"one": 1}]])

    def test_a_statement_that_never_ends_stops_at_the_limit(self):
        host = self.start(2000)
        self.assertEqual(host.invoke("db_open", {"name": "notes.db"}), [True, None])
        self.call_later(host, "endless", "db_query", {"name": "notes.db", "sql": ENDLESS, "params": []})
        answer = WebDriverWait(host.driver, 60).until(lambda _: self.later(host, "endless"))
        self.assertEqual(answer, [False, "failed to read row: stopped after 2 s, the longest a statement may run"])
        self.assertEqual(self.sql(host, "db_query", "SELECT 1 AS one"), [True, [{"one": 1}]])

    def endless_writer(self, limit_ms, *later):
        """A host with the databases notes.db and other.db open and a statement that never ends
        running on notes.db; the calls `later` ((key, name, args)) made behind it."""
        host = self.start(limit_ms)
        for name in ("notes.db", "other.db"):
            self.assertEqual(host.invoke("db_open", {"name": name}), [True, None])
        self.assertTrue(self.sql(host, "db_execute", "CREATE TABLE t (i)")[0])
        self.call_later(host, "endless", "db_execute", {"name": "notes.db", "sql": ENDLESS_WRITER, "params": []})
        for call in later:
            self.call_later(host, *call)
        self.wait_for_file("notes.db-journal")
        return host

    def test_a_statement_that_never_ends_holds_nothing_else(self):
        host = self.endless_writer(600000)
        self.assertEqual(host.invoke("kv_all"), [True, {}])
        self.assertEqual(host.invoke("notification_permission"), [True, "granted"])
        self.assertEqual(self.sql(host, "db_query", "SELECT 2 AS two", name="other.db"), [True, [{"two": 2}]])
        self.assertIsNone(self.later(host, "endless"))

        # Nor do the arguments of a call on one database, still being read, hold up a call on
        # another: a query on b.db made right behind 60 MiB of arguments for a.db answers before
        # the statement on a.db has begun (it writes a row at once, which makes a.db's journal).
        answer = self.query_behind_60_mib(host, ENDLESS_WRITER + " AND ?1 IS NOT NULL")
        self.assertFalse(os.path.exists(os.path.join(self.data, "a.db-journal")))
        self.assertEqual(answer, [{"three": 3}])
        self.wait_for_file("a.db-journal")

    def test_a_call_whose_arguments_are_still_read_at_a_page_load_runs_before_its_database_closes(self):
        host = self.start(600000)
        # The query on b.db arrives behind the insert's 60 MiB, and answers while they are read.
        answer = self.query_behind_60_mib(host, "INSERT INTO t VALUES (length(?1))")
        self.assertEqual(answer, [{"three": 3}])

        host.driver.refresh()
        # The new page's calls come after the insert and the closing.
        self.assertEqual(self.sql(host, "db_query", "SELECT 1 AS one", name="a.db"),
                         [False, "database 'a.db' is not open; call db_open first"])
        self.assertEqual(host.invoke("db_open", {"name": "a.db"}), [True, None])
        self.assertEqual(self.sql(host, "db_query", "SELECT i FROM t", name="a.db"), [True, [{"i": 60 << 20}]])

    def test_after_a_page_load_a_statement_still_ends_at_its_limit_and_then_its_database_closes(self):
        # The open waits behind the statement, and runs before the database closes.
        host = self.endless_writer(2000, ("reopen", "db_open", {"name": "notes.db"}))

        host.driver.refresh()
        # The new page's call comes after the calls of the page before and the closing.
        self.assertEqual(self.sql(host, "db_query", "SELECT 1 AS one"),
                         [False, "database 'notes.db' is not open; call db_open first"])
        self.assertEqual(host.invoke("db_open", {"name": "notes.db"}), [True, None])
        self.assertEqual(self.sql(host, "db_query", "SELECT count(*) AS n FROM t"), [True, [{"n": 0}]])
        self.assertEqual(self.journal(), [
            "the window loaded a page: closed what the page before it left open: the database notes.db, "
            "the database other.db"])

if __name__ == "__main__":
    unittest.main()
