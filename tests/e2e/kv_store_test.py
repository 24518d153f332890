"""End to end: the key-value store's ceiling, as the page meets it. A kv_set past it is refused
and changes nothing; a store filled past it (as an older build could) still loads the page,
which finds the pair its page global lacks and deletes it.

    kv_store_test.py <path to pellucor> <path to dbcat>
"""
import os
import subprocess
import sys
import unittest

from host import TIME_FACTOR, ScratchHomeTest, journal

PROGRAM = os.path.abspath(sys.argv.pop(1))
DBCAT = os.path.abspath(sys.argv.pop(1))

CEILING = 4194304
BIG = 60_000_000


def carried(key, value_length):
    """What a pair of plain letters takes in the page global: both quoted, a colon and a comma."""
    return len(key) + value_length + 6


class KvStore(ScratchHomeTest):
    def start(self):
        return self.start_host(PROGRAM)

    def in_page(self, host, script):
        """Runs an async script in the page, with invoke(name, args) at hand, and gives what it gives."""
        return host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const invoke = (name, args) => window.__PELLUCOR_SHELL__.core.invoke(name, args)"
            "  .then((v) => [true, v], (e) => [false, e]);"
            "(async () => {" + script + "})().then(done, (e) => done('threw: ' + e));")

    def test_a_kv_set_past_the_ceiling_is_refused_and_changes_nothing(self):
        host = self.start()
        self.assertEqual(host.invoke("kv_set", {"key": "call", "value": "N0CALL-7"}), [True, None])
        after = carried("call", 8) + carried("big", CEILING)
        self.assertEqual(
            self.in_page(host, f"return await invoke('kv_set', {{key: 'big', value: 'x'.repeat({CEILING})}});"),
            [False, f"failed to store 'big': the key-value store may hold at most {CEILING} bytes, and it would "
                    f"hold {after}"])
        self.assertEqual(host.invoke("kv_all"), [True, {"call": "N0CALL-7"}])
        host.driver.refresh()
        self.assertEqual(host.page_global()["state"], {"call": "N0CALL-7"})

    def test_a_store_past_the_ceiling_still_loads_and_its_page_deletes_what_is_too_large(self):
        host = self.start()
        # "big" comes between the two in key order: what follows it still reaches the page.
        for key, value in (("call", "N0CALL-7"), ("zz", "last")):
            self.assertEqual(host.invoke("kv_set", {"key": key, "value": value}), [True, None])
        host.quit()
        with open(os.path.join(self.data, "key.plain"), "rb") as f:
            key_hex = f.read().hex()
        subprocess.run([DBCAT, os.path.join(self.data, "state.db"), "-",
                        f"INSERT INTO kv VALUES ('big', printf('%.*c', {BIG}, 'x'))"],
                       input=key_hex + "\n", text=True, check=True, timeout=120)

        again = self.start()
        self.assertEqual(again.page_global()["state"], {"call": "N0CALL-7", "zz": "last"})
        total = carried("call", 8) + carried("zz", 4) + carried("big", BIG)
        self.assertIn(
            f"the key-value store holds {total} bytes, more than its ceiling of {CEILING}: the page global leaves "
            f"out 1 of its pairs ({carried('big', BIG)} bytes), which kv_all still answers and kv_delete "
            "removes", journal(self.data))
        # The page sees every pair in kv_all, finds the one its page global lacks, and deletes it:
        # 60 MB reach the page, which takes a while on a loaded machine.
        again.driver.set_script_timeout(120 * TIME_FACTOR)
        self.assertEqual(self.in_page(again, """
            const [ok, all] = await invoke('kv_all', {});
            if (!ok) return all;
            const lacking = Object.keys(all).filter((key) => !(key in window.__PELLUCOR_DESKTOP__.state));
            return [Object.keys(all), lacking, all.big.length,
                    await Promise.all(lacking.map((key) => invoke('kv_delete', {key})))];"""),
            [["big", "call", "zz"], ["big"], BIG, [[True, None]]])
        again.driver.refresh()
        self.assertEqual(again.page_global()["state"], {"call": "N0CALL-7", "zz": "last"})
        self.assertEqual(again.invoke("kv_all"), [True, again.page_global()["state"]])


if __name__ == "__main__":
    unittest.main()
