"""End to end: the arguments the calls under way hold in the host, together. Writes to a peer
that never reads keep their data until the socket closes; a call whose arguments would pass the
budget is refused while they are read, the others go on, and the room comes back as the calls
end.

    call_budget_test.py <path to pellucor>
"""
import os
import socket
import sys
import threading
import unittest

from host import TIME_FACTOR, ScratchHomeTest

PROGRAM = os.path.abspath(sys.argv.pop(1))

BUDGET = 128 * 1024 * 1024
REFUSED = (f"Command tcp_write: the arguments of the calls under way would pass {BUDGET} bytes, the most the host "
           "holds at once; call again once they have answered")

# Three writes of 60 MiB of Base64 each to a peer that never reads: two fit the budget and wait
# for the peer, the third cannot. Once the socket is closed, a call as large goes through again.
SCRIPT = """
const done = arguments[arguments.length - 1];
const shell = window.__PELLUCOR_SHELL__;
const settle = (p) => p.then((v) => ['ok', v], (e) => ['refused', String(e)]);
(async () => {
  const id = await shell.core.invoke('tcp_connect', {host: '127.0.0.1', port: arguments[0], timeoutMs: 5000});
  const data = 'A'.repeat(60 * 1024 * 1024);
  const writes = [0, 1, 2].map(() => settle(shell.core.invoke('tcp_write', {id, data})));
  const first = await Promise.race(writes);
  await shell.core.invoke('tcp_close', {id});
  const all = await Promise.all(writes);
  await shell.core.invoke('db_open', {name: 'm'});
  const again = await settle(shell.core.invoke('db_query', {name: 'm', sql: 'SELECT length(?1) AS n', params: [data]}));
  return [first, all, again];
})().then(done, (e) => done(String(e)));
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


if __name__ == "__main__":
    unittest.main()
