"""End to end: what the calls under way hold in the host, together. Writes to a peer that never
reads keep their data until the socket closes; a call whose arguments would pass the budget is
refused while they are read, the others go on, and the room comes back as the calls end. What
reading the arguments builds counts with them, and the answers of the page's requests to a
service wait for room among the answers on their way to the page.

    call_budget_test.py <path to pellucor>
"""
import http.server
import os
import socket
import sys
import threading
import unittest

from host import TIME_FACTOR, ScratchHomeTest

PROGRAM = os.path.abspath(sys.argv.pop(1))

BUDGET = 80 * 1024 * 1024


def over_budget(command):
    return (f"Command {command}: the arguments of the calls under way would pass {BUDGET} bytes, the most the host "
            "holds at once; call again once they have answered")


REFUSED = over_budget("tcp_write")

# Three writes of 30 MiB of Base64 each to a peer that never reads: two fit the budget and wait
# for the peer, the third cannot. Once the socket is closed, a call of 60 MiB goes through.
SCRIPT = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
const settle = (p) => p.then((v) => ['ok', v], (e) => ['refused', String(e)]);
(async () => {
  const id = await shell.core.invoke('tcp_connect', {host: '127.0.0.1', port: arguments[0], timeoutMs: 5000});
  const data = 'A'.repeat(30 * 1024 * 1024);
  const writes = [0, 1, 2].map(() => settle(shell.core.invoke('tcp_write', {id, data})));
  const first = await Promise.race(writes);
  await shell.core.invoke('tcp_close', {id});
  const all = await Promise.all(writes);
  await shell.core.invoke('db_open', {name: 'm'});
  const again = await settle(shell.core.invoke('db_query', {name: 'm', sql: 'SELECT length(?1) AS n',
                                                            params: [data + data]}));
  return [first, all, again];
})().then(done, (e) => done(String(e)));
"""


# Three MiB of empty objects build a value of some 110 MiB: under a key the command does not name,
# as a facility's payload, or sent by hand. Then a small call goes through, and a number past the
# range of a double is told as such.
BUILT = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
const post = (name, body) => fetch('pellucor-ipc://localhost/' + encodeURIComponent(name),
    {method: 'POST', body, headers: {'Content-Type': 'application/json'}})
    .then(async (r) => [r.status, await r.json()], (e) => ['no answer', String(e)]);
const settle = (p) => p.then((v) => ['ok', v], (e) => ['refused', String(e)]);
const query = (rest) => post('db_query', '{"name":"m","sql":"SELECT ?1 AS v","params":' + rest + '}');
(async () => {
  await shell.core.invoke('db_open', {name: 'm'});
  const objects = Array(1 << 20).fill({});
  return [
    await query('[1],"x":' + JSON.stringify(objects)),
    await settle(shell.core.invoke('kv_delete', {key: 'k', x: objects})),
    await settle(shell.core.invoke('plugin:event|emit', {event: 'tiny', payload: objects})),
    await query('[1],"x":[{}]'),
    await query('[1e99999999999999999999]'),
  ];
})().then(done, (e) => done(String(e)));
"""

ANSWER = 16 << 20


class Service(http.server.BaseHTTPRequestHandler):
    """Answers 16 MiB. Answers to /hold stop one byte short until `release` is set; /big's goes
    out whole, and `big_sent` is set once it has: past what the sockets' buffers take, so only
    once the host reads it."""
    protocol_version = "HTTP/1.1"
    held = threading.Semaphore(0)
    release = threading.Event()
    big_sent = threading.Event()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(ANSWER))
        self.end_headers()
        if self.path.startswith("/hold"):
            self.wfile.write(b"h" * (ANSWER - 1))
            Service.held.release()
            Service.release.wait()
            self.wfile.write(b"h")
        else:
            self.wfile.write(b"b" * ANSWER)
            Service.big_sent.set()


# Starts an api_fetch of each path at once; window.__fetched gathers what each settles with:
# [status, length of the body's Base64], or the refusal.
FETCH = """
const done = arguments[arguments.length - 1];
const fetched = arguments[1].map((path) => window.__PELLUCOR_SHELL__.core.invoke('api_fetch',
    {request: {method: 'GET', url: arguments[0] + path, headers: []}})
  .then((a) => [a.status, a.body.length], (e) => String(e)));
window.__fetched = (window.__fetched || []).concat(fetched);
done(true);
"""
SETTLED = """
const done = arguments[arguments.length - 1];
Promise.all(window.__fetched).then(done);
"""


class CallBudgetTest(ScratchHomeTest):
    def test_arguments_past_the_budget_are_refused_and_the_room_comes_back(self):
        server = socket.create_server(("127.0.0.1", 0))
        peers = []
        taker = threading.Thread(target=lambda: peers.append(server.accept()[0]), daemon=True)
        taker.start()
        try:
            host = self.start_host(PROGRAM)
            host.driver.set_script_timeout(300 * TIME_FACTOR)
            first, all_writes, again = host.driver.execute_async_script(SCRIPT, server.getsockname()[1])
        finally:
            for peer in peers:
                peer.close()
            server.close()
        self.assertEqual(first, ["refused", REFUSED])
        outcomes = sorted(kind for kind, _ in all_writes)
        self.assertEqual(outcomes, ["refused", "refused", "refused"], all_writes)
        self.assertEqual([text for _, text in all_writes].count(REFUSED), 1, all_writes)
        self.assertEqual(again, ["ok", [{"n": 60 * 1024 * 1024}]])

    def test_what_reading_builds_and_the_answers_of_requests_take_room_too(self):
        host = self.start_host(PROGRAM)
        host.driver.set_script_timeout(120 * TIME_FACTOR)
        self.assertEqual(host.driver.execute_async_script(BUILT), [
            [400, over_budget("db_query")],
            ["refused", over_budget("kv_delete")],
            ["refused", over_budget("plugin:event|emit")],
            [200, [{"v": 1}]],
            [400, "invalid args `name` for command `db_query`: number overflow parsing '1e99999999999999999999'"],
        ])

        # Three answers of 16 MiB held one byte short take room for three; a fourth is read only
        # once they have gone.
        service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
        threading.Thread(target=service.serve_forever, daemon=True).start()
        try:
            base = "http://127.0.0.1:%d" % service.server_address[1]
            host.driver.execute_async_script(FETCH, base, ["/hold/1", "/hold/2", "/hold/3"])
            for _ in range(3):
                self.assertTrue(Service.held.acquire(timeout=60 * TIME_FACTOR))
            host.driver.execute_async_script(FETCH, base, ["/big"])
            # The host reads a 16 MiB answer from a loopback server in well under a second.
            read_at_once = Service.big_sent.wait(3 * TIME_FACTOR)
            Service.release.set()
            fetched = host.driver.execute_async_script(SETTLED)
        finally:
            Service.release.set()
            service.shutdown()
            service.server_close()
        self.assertFalse(read_at_once)
        self.assertEqual(fetched, [[200, 4 * ((ANSWER + 2) // 3)]] * 4)


if __name__ == "__main__":
    unittest.main()
