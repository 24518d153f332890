"""End to end: the page reaches TCP peers and serial ports through the real host.

    links_test.py <path to pellucor>
"""
import os
import re
import select
import socket
import sys
import tempfile
import threading
import unittest

from host import APP_ID, Host, journal

PROGRAM = os.path.abspath(sys.argv.pop(1))

# Runs in the page: listens for the family's events first, then runs the given steps; the
# answer is [true, what] or [false, rejection].
PAGE_HELPERS = """
window.linkTest = {
  async open(family) {
    const shell = window.__PELLUCOR_SHELL__;
    const seen = {data: [], closed: []};
    await shell.event.listen(family + '-data', (e) => seen.data.push(e.payload));
    await shell.event.listen(family + '-closed', (e) => seen.closed.push(e.payload));
    return seen;
  },
  text(seen, id) {
    return seen.data.filter((p) => p.id === id).map((p) => atob(p.data)).join('');
  },
  until(check) {
    return new Promise((resolve) => {
      const look = () => (check() ? resolve() : setTimeout(look, 20));
      look();
    });
  },
};
"""


class OnePeer:
    """A loopback server whose thread takes one peer and hands it to `serve`."""

    def __init__(self, serve):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self._take, args=(serve,))
        self.thread.start()

    def _take(self, serve):
        peer, _ = self.server.accept()
        with peer:
            serve(peer)

    def end(self):
        self.thread.join(60)
        self.server.close()


class SilentPort:
    """A pseudo-terminal whose far end never reads: at 1200 Bd, 64 KiB take over nine minutes
    by the write's own deadline, and the terminal holds only a part of them."""
    family = "serial"
    write_size = 64 << 10

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.open = ["serial_open", {"port": self.path, "baudRate": 1200, "dtr": True, "rts": False}]
        self.failure = "^" + re.escape(f"write to {self.path} failed: the port was closed") + "$"
        self.reopen = self.open

    def write_began(self):
        return bool(select.select([self.master], [], [], 0)[0])

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class SilentPeer:
    """A loopback peer that takes the connection and never reads: its small receive buffer and
    the host's send buffer together hold far less than the write."""
    family = "tcp"
    write_size = 8 << 20

    def __init__(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)  # passed on to the accepted
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.peer = None
        self.open = ["tcp_connect", {"host": "127.0.0.1", "port": self.server.getsockname()[1], "timeoutMs": 5000}]
        self.failure = "^write failed: .+$"
        self.reopen = None

    def write_began(self):
        if self.peer is None:
            self.peer, _ = self.server.accept()  # the host is connected by now
        return bool(select.select([self.peer], [], [], 0)[0])

    def close(self):
        if self.peer:
            self.peer.close()
        self.server.close()


class Links(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.TemporaryDirectory()
        cls.host = Host(PROGRAM, cls.data.name)
        cls.host.driver.execute_script(PAGE_HELPERS)

    @classmethod
    def tearDownClass(cls):
        cls.host.quit()
        cls.data.cleanup()

    def reload(self):
        self.host.driver.refresh()
        self.host.driver.execute_script(PAGE_HELPERS)

    def run_in_page(self, body, *args):
        return self.host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "(async () => {" + body + "})().then((v) => done([true, v]), (e) => done([false, String(e)]));",
            *args)

    def test_tcp_bytes_come_back_from_an_echo_server(self):
        def echo(peer):
            while True:
                chunk = peer.recv(4096)
                if not chunk:
                    break
                peer.sendall(chunk)

        echoing = OnePeer(echo)
        answer = self.run_in_page("""
            const shell = window.__PELLUCOR_SHELL__;
            const seen = await linkTest.open('tcp');
            const id = await shell.core.invoke('tcp_connect', {host: '127.0.0.1', port: arguments[0], timeoutMs: 5000});
            await shell.core.invoke('tcp_write', {id, data: btoa('hello, echo')});
            await linkTest.until(() => linkTest.text(seen, id) === 'hello, echo');
            await shell.core.invoke('tcp_close', {id});
            await linkTest.until(() => seen.closed.some((p) => p.id === id));
            return [linkTest.text(seen, id), seen.closed.filter((p) => p.id === id)];
        """, echoing.port)
        echoing.end()
        self.assertEqual(answer[0], True, answer)
        text, closed = answer[1]
        self.assertEqual(text, "hello, echo")
        self.assertEqual(len(closed), 1)
        self.assertIsNone(closed[0]["error"])

    def test_a_serial_port_carries_bytes_both_ways(self):
        master, slave = os.openpty()
        path = os.ttyname(slave)
        try:
            opened = self.run_in_page("""
                const shell = window.__PELLUCOR_SHELL__;
                window.serialSeen = await linkTest.open('serial');
                const id = await shell.core.invoke('serial_open', {port: arguments[0], baudRate: 9600, dtr: true, rts: false});
                await shell.core.invoke('serial_write', {id, data: btoa('to the tnc')});
                return id;
            """, path)
            self.assertEqual(opened[0], True, opened)
            port_id = opened[1]
            received = b""
            while len(received) < len(b"to the tnc"):
                received += os.read(master, 64)
            self.assertEqual(received, b"to the tnc")

            os.write(master, b"from the tnc")
            answer = self.run_in_page("""
                const shell = window.__PELLUCOR_SHELL__;
                const [id, seen] = [arguments[0], window.serialSeen];
                await linkTest.until(() => linkTest.text(seen, id) === 'from the tnc');
                await shell.core.invoke('serial_close', {id});
                await linkTest.until(() => seen.closed.some((p) => p.id === id));
                const ports = await shell.core.invoke('serial_list', {});
                return [linkTest.text(seen, id), seen.closed.filter((p) => p.id === id), Array.isArray(ports)];
            """, port_id)
            self.assertEqual(answer[0], True, answer)
            text, closed, listed = answer[1]
            self.assertEqual(text, "from the tnc")
            self.assertEqual(closed, [{"id": port_id, "error": None}])
            self.assertTrue(listed)
        finally:
            os.close(master)
            os.close(slave)


    def test_writes_the_page_does_not_await_reach_the_peer_in_call_order(self):
        # A big first piece keeps its call busy longest before it reaches the socket.
        pieces = ["<0:" + "x" * (1 << 20) + ">"] + ["<%d>" % i for i in range(1, 200)]
        expected = "".join(pieces).encode()
        received = bytearray()

        def read_all(peer):
            while len(received) < len(expected) and (chunk := peer.recv(65536)):
                received.extend(chunk)

        reading = OnePeer(read_all)
        answer = self.run_in_page("""
            const shell = window.__PELLUCOR_SHELL__;
            const id = await shell.core.invoke('tcp_connect', {host: '127.0.0.1', port: arguments[0], timeoutMs: 5000});
            const writes = arguments[1].map((piece) => shell.core.invoke('tcp_write', {id, data: btoa(piece)}));
            const answers = await Promise.all(writes);
            await shell.core.invoke('tcp_close', {id});
            return answers.every((a) => a === null);
        """, reading.port, pieces)
        reading.end()
        self.assertEqual(answer, [True, True])
        self.assertTrue(bytes(received) == expected, "the pieces arrived out of order")

    def test_a_close_or_a_page_load_ends_a_write_the_peer_never_takes(self):
        # (what ends the link: a command, or None for a page load)
        cases = [(SilentPort, "serial_close"), (SilentPort, None), (SilentPeer, "tcp_close")]
        for make_peer, end in cases:
            with self.subTest(peer=make_peer.__name__, end=end or "a page load"):
                peer = make_peer()
                self.addCleanup(peer.close)
                started = self.run_in_page("""
                    const shell = window.__PELLUCOR_SHELL__;
                    const [family, open, size] = arguments;
                    const pending = window.pendingWrite = {seen: await linkTest.open(family)};
                    pending.id = await shell.core.invoke(open[0], open[1]);
                    shell.core.invoke(family + '_write', {id: pending.id, data: btoa('x'.repeat(size))})
                        .then(() => 'answered', (e) => String(e)).then((outcome) => { pending.outcome = outcome; });
                    return pending.id;
                """, peer.family, peer.open, peer.write_size)
                self.assertEqual(started[0], True, started)
                self.host.wait.until(lambda _: peer.write_began())

                if end:
                    ended = self.run_in_page("""
                        const pending = window.pendingWrite;
                        const answer = await window.__PELLUCOR_SHELL__.core.invoke(arguments[0], {id: pending.id});
                        await linkTest.until(() => pending.outcome !== undefined
                                                   && pending.seen.closed.some((p) => p.id === pending.id));
                        return [answer, pending.outcome, pending.seen.closed.filter((p) => p.id === pending.id)];
                    """, end)
                    self.assertEqual(ended[0], True, ended)
                    answer, outcome, closed = ended[1]
                    self.assertIsNone(answer)
                    self.assertRegex(outcome, peer.failure)
                    self.assertEqual(closed, [{"id": started[1], "error": None}])
                else:
                    self.reload()
                    note = journal(os.path.join(self.data.name, APP_ID))[-1]
                    self.assertIn(f"the serial port {peer.path}", note)
                    self.assertNotIn("still using it", note)

                if peer.reopen:
                    reopened = self.run_in_page("""
                        const shell = window.__PELLUCOR_SHELL__;
                        const id = await shell.core.invoke(arguments[0][0], arguments[0][1]);
                        await shell.core.invoke('serial_close', {id});
                        return id;
                    """, peer.reopen)
                    self.assertEqual(reopened[0], True, reopened)


if __name__ == "__main__":
    unittest.main()
