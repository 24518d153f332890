"""End to end: the page reaches TCP peers and serial ports through the real host.

    links_test.py <path to pellucor>
"""
import os
import socket
import sys
import tempfile
import threading
import unittest

from host import Host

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


if __name__ == "__main__":
    unittest.main()
