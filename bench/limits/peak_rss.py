"""Peak resident memory of the host while a page tries to make it hold too much: hostile page
SQL, oversized command bodies, many large calls at once, huge asset: ranges and whole asset: files
read at once, bodies that read into far more than their size, many large answers of requests and a
burst of page loads with the store nearly full, each case from a fresh idle point.

    peak_rss.py PROGRAM [CASE ...]

For each case the host's peak is reset (/proc/PID/clear_refs), the case runs through the page,
and the script prints the peak above the idle size, the time the case took, the page's answer
and, for the asset: cases, how late a kv_all sent meanwhile came back (for the page loads, a
bundle_state; whole files, held cases and page loads are measured again 10 s after). Run it
through bench/limits/peak-rss.sh, which gives it a display and a session bus.
"""
import http.server
import os
import sys
import threading
import time

from selenium.common.exceptions import TimeoutException

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from host import ScratchHomeTest, reset_peak, rss  # noqa: E402

MIB = 1 << 20
with open(os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures", "pmtiles", "v3-header.bin"), "rb") as f:
    REGION_HEADER = f.read()

# (name, command, sql)
SQL_CASES = [
    ("three 1 GB blobs in a row", "db_query",
     "SELECT randomblob(999999999) AS a, randomblob(999999999) AS b, randomblob(999999999) AS c"),
    ("hex of a 500 MB zeroblob", "db_execute", "SELECT hex(zeroblob(499999999))"),
    ("8.3 million one-number rows", "db_query",
     "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 8300000) SELECT 1 AS \"\" FROM r"),
    ("group_concat to 900 MB", "db_query",
     "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 900) "
     "SELECT length(group_concat(hex(zeroblob(500000)), '')) AS n FROM r"),
    ("six 900 MB printf terms", "db_query",
     "SELECT " + " + ".join(["length(printf('%.*c', 900000000, 'x'))"] * 6) + " AS n"),
    ("a temp table of five 200 MB blobs", "temp", None),
    ("VACUUM of a 384 MiB database", "vacuum", None),
]
REQUEST_CASES = ["200 MB db_execute body", "300 MB POST from a foreign frame",
                 "one 2 GiB asset: range", "three 1 GiB asset: ranges at once", "a 64 MiB asset: range",
                 "one 2 GiB asset: file read whole", "two 2 GiB asset: files read whole at once",
                 "four 2 GiB asset: files read whole at once"]
# Many large calls at once, each on a database of its own: what all of them hold together.
MANY_CASES = ["16 db_query with a 60 MiB parameter at once", "6 concatenations of two 30 MiB values at once",
              "8 answers of 31 MiB at once", "a cheap call while a 60 MiB call goes through"]
# What the host holds beyond the bytes that came: bodies of tiny containers, which read into a tree
# far larger than their text, and the answers of requests to a loopback service. Measured again 10 s
# after each.
HELD_CASES = ["db_query with 60 MiB of {} under an unknown key", "two groups at once, 39 MiB of {} each",
              "kv_delete with 20 million {} beside its key", "an emit with a 30 MiB payload of {}",
              "16 api_fetch at once, answered 16 MiB each", "48 api_fetch at once, answered 16 MiB each"]
# Pages served while the store is nearly full: every HTML page carries it. Measured again 10 s after.
PAGE_CASES = ["200 index.html fetches with 3.4 MiB kv"]


class Bench(ScratchHomeTest):
    def runTest(self):
        pass


def run_async(host, script, *args, timeout=900):
    """The script's answer; a case that takes longer still has its peak printed (whole files read
    through a page on a loaded machine can)."""
    host.driver.set_script_timeout(timeout)
    try:
        return host.driver.execute_async_script(script, *args)
    except TimeoutException:
        return f"no answer within {timeout} s"


INVOKE = ("const done = arguments[arguments.length - 1];"
          "window.__PELLUCOR_SHELL__.core.invoke(arguments[0], arguments[1])"
          ".then((v) => done([true, JSON.stringify(v).slice(0, 80)]), (e) => done([false, String(e).slice(0, 200)]));")


def sql(host, command, text, name="bench.db"):
    return run_async(host, INVOKE, command, {"name": name, "sql": text, "params": []})


def case_temp(host):
    sql(host, "db_execute", "CREATE TEMP TABLE IF NOT EXISTS big (v)")
    answers = [sql(host, "db_execute", "INSERT INTO big VALUES (randomblob(200000000))") for _ in range(5)]
    return next((a for a in answers if not a[0]), answers[-1])


def case_vacuum(host):
    sql(host, "db_execute", "CREATE TABLE IF NOT EXISTS filler (v)")
    for _ in range(24):
        answer = sql(host, "db_execute", "INSERT INTO filler SELECT randomblob(1048576) FROM "
                     "(WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 16) SELECT i FROM r)")
        if not answer[0]:
            return ["setup", answer]
    return None  # measured from here on


def request_case(host, name, data):
    if name == "200 MB db_execute body":
        # Made in the page: sent through WebDriver, the text would pass through the host's own
        # automation channel first.
        return run_async(host, "const done = arguments[arguments.length - 1];"
                         "window.__PELLUCOR_SHELL__.core.invoke('db_execute', {name: 'bench.db', "
                         "sql: 'x'.repeat(200000000), params: []})"
                         ".then((v) => done([true, JSON.stringify(v)]), (e) => done([false, String(e).slice(0, 200)]));")
    if name == "300 MB POST from a foreign frame":
        # A data: frame has an origin of its own, foreign to the app.
        page = ("<script>fetch('pellucor-ipc://localhost/kv_all', {method: 'POST', headers: "
                "{'Content-Type': 'application/json'}, body: new Uint8Array(300000000)})"
                ".then((r) => r.text()).then((t) => parent.postMessage(['done', t.slice(0, 200)], '*'),"
                " (e) => parent.postMessage(['done', String(e)], '*'));</script>")
        return run_async(host, "const done = arguments[arguments.length - 1];"
                         "window.addEventListener('message', (m) => { if (m.data[0] === 'done') done(m.data[1]); });"
                         "const f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(arguments[0]);"
                         "document.body.appendChild(f);", page)
    if "read whole" in name:
        count = {"one": 1, "two": 2, "four": 4}[name.split()[0]]
        reads = [(asset_url(region_file(data, f"Whole{i}")), None) for i in range(count)]
    else:
        url = asset_url(region_file(data, "Big"))
        ranges = {"one 2 GiB asset: range": [(0, 2147483647)],
                  "three 1 GiB asset: ranges at once": [(0, 1073741823), (1 << 28, (1 << 28) + 1073741823),
                                                         (1 << 29, (1 << 29) + 1073741823)],
                  "a 64 MiB asset: range": [(1 << 20, (1 << 20) + (64 << 20) - 1)]}[name]
        reads = [(url, f"bytes={a}-{b}") for a, b in ranges]
    # Reads each answer through and drops it, so only the host holds what it read; a kv_all goes
    # out once the reads are under way and its lateness is kept.
    return run_async(host, """
        const done = arguments[arguments.length - 1];
        const read = async ([url, range]) => {
          const r = await fetch(url, range ? {headers: {Range: range}} : {});
          const reader = r.body.getReader(); let n = 0;
          for (;;) { const {done: end, value} = await reader.read(); if (end) break; n += value.length; }
          return `${r.status} ${n}`;
        };
        const all = Promise.all(arguments[0].map(read));
        setTimeout(async () => {
          const t = performance.now();
          await window.__PELLUCOR_SHELL__.core.invoke('kv_all', {}).catch(() => null);
          window.__kvLate = performance.now() - t;
        }, 200);
        all.then((r) => done([r.join(', '), `kv_all ${Math.round(window.__kvLate ?? -1)} ms`]),
                 (e) => done(String(e)));
    """, reads)


# A sparse 2 GiB region of the data folder (it costs no disk), made once.
def region_file(data, name):
    path = os.path.join(data, "basemaps", name + ".pmtiles")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(REGION_HEADER)
            f.truncate(2 << 30)
    return path


def asset_url(path):
    return "asset://localhost/" + "".join(c if c.isalnum() or c in "-._~" else "%%%02X" % ord(c) for c in path)


# Runs `calls` ([command, args] made in the page; "BIG" in a string stands for 60 MiB, "HALF" for
# 30 MiB of text) all at once and gives how many answered and the distinct answers (cut short).
MANY = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
const big = 'x'.repeat(60 * 1024 * 1024), half = 'y'.repeat(30 * 1024 * 1024);
const fill = (v) => v === 'BIG' ? big : v === 'HALF' ? half : Array.isArray(v) ? v.map(fill) : v;
const calls = arguments[0].map(([name, args]) => shell.core.invoke(name, Object.fromEntries(
    Object.entries(args).map(([k, v]) => [k, fill(v)])))
  .then((v) => 'ok ' + JSON.stringify(v).slice(0, 60), (e) => 'refused ' + String(e).slice(0, 90)));
Promise.all(calls).then((answers) => {
  const kinds = {};
  for (const a of answers) kinds[a] = (kinds[a] || 0) + 1;
  done(Object.entries(kinds).map(([a, n]) => `${n} x ${a}`));
});
"""

# A 60 MiB call, and meanwhile a bundle_state every 20 ms: the longest any of them waited.
CHEAP_WHILE_LARGE = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
const big = 'x'.repeat(60 * 1024 * 1024);
let longest = 0, count = 0, going = true;
const large = shell.core.invoke('db_query', {name: 'many0', sql: 'SELECT length(?1) AS n', params: [big]})
  .then((v) => JSON.stringify(v), (e) => String(e)).finally(() => { going = false; });
(async () => {
  while (going) {
    const t = performance.now();
    await shell.core.invoke('bundle_state', {});
    longest = Math.max(longest, performance.now() - t); count += 1;
    await new Promise((r) => setTimeout(r, 20));
  }
  done([await large, `${count} bundle_state calls, the longest ${Math.round(longest)} ms`]);
})();
"""


def many_case(host, name):
    if name.startswith("a cheap call"):
        return run_async(host, CHEAP_WHILE_LARGE)
    if name.startswith("16 db_query"):
        calls = [["db_query", {"name": f"many{i}", "sql": "SELECT length(?1) AS n", "params": ["BIG"]}] for i in range(16)]
    elif name.startswith("6 concatenations"):
        calls = [["db_query", {"name": f"many{i}", "sql": "SELECT length(?1 || ?2) AS n", "params": ["HALF", "HALF"]}]
                 for i in range(6)]
    else:
        # Each answer holds one row of a 31 MiB text.
        calls = [["db_query", {"name": f"many{i}", "sql": "SELECT printf('%.*c', 32505856, 'z') AS v", "params": []}]
                 for i in range(8)]
    return run_async(host, MANY, calls)


# `tiny(name, mib)` posts a body of {} under the unknown key `x` of db_query (on bench.db) or
# kv_delete, as the page's script could.
TINY = """
const done = arguments[arguments.length - 1];
const tiny = (name, mib) => fetch('pellucor-ipc://localhost/' + name, {method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: (name === 'db_query' ? '{"name":"bench.db","sql":"SELECT 1 AS v","params":[],"x":['
                               : '{"key":"k","x":[') + '{},'.repeat(mib * 349525) + '{}]}'})
  .then(async (r) => `${r.status} ${(await r.text()).slice(0, 120)}`, (e) => String(e));
"""


class Sixteen(http.server.BaseHTTPRequestHandler):
    """Answers every GET with 16 MiB."""
    protocol_version = "HTTP/1.1"
    body = b"z" * (16 << 20)

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)


def held_case(host, name, service):
    if name.startswith("db_query with 60 MiB"):
        return run_async(host, TINY + "tiny('db_query', 60).then((a) => done([a]));")
    if name.startswith("two groups"):
        return run_async(host, TINY + "Promise.all([tiny('db_query', 39), tiny('kv_delete', 39)]).then(done);")
    if name.startswith("kv_delete"):
        return run_async(host, "const done = arguments[arguments.length - 1];"
                         "window.__PELLUCOR_SHELL__.core.invoke('kv_delete', {key: 'k', x: Array(2e7).fill({})})"
                         ".then((v) => done([true, v]), (e) => done([false, String(e).slice(0, 200)]));")
    if name.startswith("an emit"):
        # Nobody listens: a page that does is busy with such a payload for minutes.
        return run_async(host, "const done = arguments[arguments.length - 1];"
                         "window.__PELLUCOR_SHELL__.core.invoke('plugin:event|emit', {event: 'big', "
                         "payload: Array(1e7).fill({})})"
                         ".then((v) => done([true, v]), (e) => done([false, String(e).slice(0, 200)]));")
    count = int(name.split()[0])
    return run_async(host, MANY, [["api_fetch", {"request": {"method": "GET", "url": f"{service}/big", "headers": []}}]
                                  for _ in range(count)])


# 34 pairs of 100 KiB: 3.4 MiB under the store's ceiling of 4 MiB.
FILL_KV = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
(async () => {
  for (let i = 0; i < 34; i += 1) await shell.core.invoke('kv_set', {key: `fill${i}`, value: 'v'.repeat(102400)});
})().then(() => done(null), (e) => done(String(e)));
"""

# 200 fetches of the page at once, each read through; a bundle_state goes out with them. Gives
# the fetches' outcome, how long the bundle_state waited and how many fetches had ended by then.
PAGES = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
let ended = 0;
const fetches = Array.from({length: 200}, (_, i) => fetch(`pellucor://localhost/index.html?${i}`)
  .then((r) => r.text()).then((t) => t.length, (e) => String(e)).finally(() => { ended += 1; }));
const t = performance.now();
const state = shell.core.invoke('bundle_state', {}).then(() => [performance.now() - t, ended]);
Promise.all([Promise.all(fetches), state]).then(([lengths, [waited, before]]) => done([
  `${new Set(lengths).size} distinct lengths, ${lengths[0]} chars`,
  `bundle_state waited ${Math.round(waited)} ms, ${before} fetches ended before it`]));
"""


def main():
    program = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:]
    bench = Bench()
    bench.setUp()
    try:
        host = bench.start_host(program)
        pid = host.pid()
        assert run_async(host, INVOKE, "db_open", {"name": "bench.db"})[0]
        for i in range(16):
            assert run_async(host, INVOKE, "db_open", {"name": f"many{i}"})[0]
        service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sixteen)
        threading.Thread(target=service.serve_forever, daemon=True).start()
        cases = ([(n, c, s) for n, c, s in SQL_CASES] + [(n, "request", None) for n in REQUEST_CASES]
                 + [(n, "many", None) for n in MANY_CASES] + [(n, "held", None) for n in HELD_CASES]
                 + [(n, "page", None) for n in PAGE_CASES])
        for name, command, text in cases:
            if wanted and not any(w in name for w in wanted):
                continue
            if command == "vacuum":
                setup = case_vacuum(host)
                if setup:
                    print(f"{name}: {setup}")
                    continue
            if command == "page" and (setup := run_async(host, FILL_KV)):
                print(f"{name}: {setup}")
                continue
            time.sleep(1)
            idle = rss(pid, "VmRSS")
            reset_peak(pid)
            start = time.monotonic()
            if command == "temp":
                answer = case_temp(host)
            elif command == "vacuum":
                answer = sql(host, "db_execute", "VACUUM")
            elif command == "request":
                answer = request_case(host, name, bench.data)
            elif command == "many":
                answer = many_case(host, name)
            elif command == "page":
                answer = run_async(host, PAGES)
            elif command == "held":
                answer = held_case(host, name, "http://127.0.0.1:%d" % service.server_address[1])
            else:
                answer = sql(host, command, text)
            took = time.monotonic() - start
            peak = rss(pid, "VmHWM")
            after = rss(pid, "VmRSS")
            later = ""
            if command in ("held", "page") or "read whole" in name:
                time.sleep(10)
                later = f", +{(rss(pid, 'VmRSS') - idle) / MIB:.0f} MiB 10 s after"
            print(f"{name}: peak +{(peak - idle) / MIB:.0f} MiB over {idle / MIB:.0f} MiB idle, "
                  f"{after / MIB:.0f} MiB after{later}, {took:.1f} s; answer {answer}", flush=True)
            # A case must not leave memory behind for the next one.
            sql(host, "db_execute", "DROP TABLE IF EXISTS temp.big")
    finally:
        bench.tearDown()


if __name__ == "__main__":
    main()
