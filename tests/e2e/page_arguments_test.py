"""End to end: what the arguments of the page's commands may be. Arguments nested past the bound
are refused while the host reads them, host commands and facility commands alike, and up to the
bound every command answers as it would; the host lives through both and answers on. Members of
facility commands of the wrong type are refused with the facility's "invalid args" text, and
nothing of the command happens (no file chooser opens).

    page_arguments_test.py <path to pellucor>
"""
import json
import os
import sys
import unittest

from host import Host, ScratchHomeTest

PROGRAM = os.path.abspath(sys.argv.pop(1))

DEPTH = 512
TOO_DEEP = f"the arguments are nested deeper than {DEPTH} levels"
# Far past the bound: nested this deep, a value copied or written out by the host used to end it.
FAR = 200_000

# `post(name, body)` posts a body by hand, as the page's script could, and gives [status, answer];
# `nest(levels)` is the text of that many arrays inside one another.
PRELUDE = """
const done = arguments[arguments.length - 1];
const post = (name, body) => fetch('pellucor-ipc://localhost/' + encodeURIComponent(name),
    {method: 'POST', body, headers: {'Content-Type': 'application/json'}})
    .then(async (r) => [r.status, await r.json()], (e) => ['no answer', String(e)]);
const nest = (levels) => '['.repeat(levels) + ']'.repeat(levels);
"""


def host_refusal(command, first):
    return [400, f"invalid args `{first}` for command `{command}`: {TOO_DEEP}"]


def facility_refusal(command):
    return [400, f"invalid args for command {command}: {TOO_DEEP}"]


def mode_table(channel):
    """An SSTV mode table whose one segment has `channel` (text) for its channel: the table, the
    mode, its layouts, the layout and the segment hold it, five levels."""
    return ('[{"name":"A","vis":1,"width":16,"height":16,"linesPerScan":1,"colour":"rgb",'
            '"layouts":[[["pixels",10,' + channel + ']]]}]')


# Each row: the command; the script of its body, in which NEST stands for nested arrays (text);
# the levels around them (the arguments object counted); the answer with the arrays nested to
# the bound; the answer past it.
CASES = [
    ("db_query", "'{\"name\":\"m\",\"sql\":\"SELECT 1\",\"params\":' + NEST + '}'", 1,
     [400, "array is not a valid SQL parameter"], host_refusal("db_query", "name")),
    ("kv_set", "'{\"key\":\"k\",\"value\":' + NEST + '}'", 1,
     [400, "invalid args `value` for command `kv_set`: invalid type: sequence, expected a string"],
     host_refusal("kv_set", "key")),
    # Decoded and run on the run time's worker threads.
    ("os_invoke", "'{\"name\":\"no_such\",\"args\":' + NEST + '}'", 1,
     [400, "this platform has no command called no_such"], host_refusal("os_invoke", "name")),
    ("api_fetch", "'{\"request\":{\"method\":\"GET\",\"headers\":[],\"later\":' + NEST + '}}'", 2,
     [400, "invalid args `request` for command `api_fetch`: missing field `url`"], host_refusal("api_fetch", "request")),
    ("plugin:event|emit", "'{\"event\":\"deep\",\"payload\":' + NEST + '}'", 1,
     [200, None], facility_refusal("plugin:event|emit")),
    ("plugin:event|emit_to", "'{\"target\":' + NEST + ',\"event\":\"deep\"}'", 1,
     [400, "invalid args for command plugin:event|emit_to: "
           "invalid type: sequence, expected a string or a map for field `target`"],
     facility_refusal("plugin:event|emit_to")),
    ("plugin:event|listen", "'{\"event\":\"deeper\",\"handler\":7,\"target\":' + NEST + '}'", 1,
     [200, 7], facility_refusal("plugin:event|listen")),
]

# The SSTV mode tables come as text inside the arguments and nest on their own account.
SSTV_BODY = ("JSON.stringify({options: {picture: 'x', mode: 'A', modesJson: "
             + json.dumps(mode_table("%")).replace("%", '" + NEST + "') + "}})")
SSTV_REFUSAL = [400, "The SSTV mode tables could not be read: SSTV mode tables: nested deeper than 512 levels"]


def nested(levels):
    return "[" * levels + "]" * levels


class PageArguments(ScratchHomeTest):
    @staticmethod
    def keep_depths(host):
        """From now on the page keeps how deeply the payload of each "deep" event nests."""
        kept = host.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__depths = [];"
            "window.__PELLUCOR_SHELL__.event.listen('deep', (e) => {"
            "  let depth = 0;"
            "  for (let v = e.payload; Array.isArray(v); v = v[0]) depth++;"
            "  window.__depths.push(depth);"
            "}).then(() => done(true), (e) => done(String(e)));")
        assert kept is True, kept

    @staticmethod
    def depths(host):
        return host.driver.execute_script("return window.__depths;")

    def post(self, host, command, body, levels):
        script = PRELUDE + f"const NEST = nest({levels});" + f"post({json.dumps(command)}, {body}).then(done);"
        return host.driver.execute_async_script(script)

    def test_arguments_nested_past_the_bound_are_refused_and_the_host_lives(self):
        host = self.start_host(PROGRAM)
        pid = host.pid()
        self.assertEqual(host.invoke("db_open", {"name": "m"}), [True, None])
        self.keep_depths(host)
        for command, body, outside, at_bound, past in CASES:
            for levels, expected in ((DEPTH - outside, at_bound), (DEPTH - outside + 1, past), (FAR, past)):
                with self.subTest(command=command, depth=levels + outside):
                    self.assertEqual(self.post(host, command, body, levels), expected)
        # The payload nested to the bound reached the page whole, once.
        host.wait.until(lambda _: self.depths(host))
        self.assertEqual(self.depths(host), [DEPTH - 1])

        with self.subTest(command="sstv_send_seconds", depth="at the bound"):
            channel = nested(DEPTH - 5)
            self.assertEqual(self.post(host, "sstv_send_seconds", SSTV_BODY, DEPTH - 5),
                             [400, "The SSTV mode tables could not be read: SSTV mode table 0: A: unknown channel "
                              + channel])
        for levels in (DEPTH - 4, FAR):
            with self.subTest(command="sstv_send_seconds", depth=levels + 5):
                self.assertEqual(self.post(host, "sstv_send_seconds", SSTV_BODY, levels), SSTV_REFUSAL)

        self.assertFalse(Host.ended(pid))
        self.assertEqual(host.invoke("db_query", {"name": "m", "sql": "SELECT 1 AS one", "params": []}),
                         [True, [{"one": 1}]])
        self.assertEqual(host.invoke("plugin:event|emit", {"event": "deep", "payload": [[1]]}), [True, None])
        host.wait.until(lambda _: len(self.depths(host)) == 2)
        self.assertEqual(self.depths(host), [DEPTH - 1, 2])

    def test_facility_members_of_the_wrong_type_are_refused(self):
        host = self.start_host(PROGRAM)

        def refused(command, why):
            return [False, f"invalid args for command {command}: {why}"]

        cases = [
            # Refused before any chooser is made: a chooser would answer only once closed.
            ("plugin:dialog|open", {"options": 5},
             refused("plugin:dialog|open", "invalid type: integer `5`, expected a map for field `options`")),
            ("plugin:dialog|open", {"options": None},
             refused("plugin:dialog|open", "invalid type: null, expected a map for field `options`")),
            ("plugin:dialog|open", {"options": {"directory": "yes"}},
             refused("plugin:dialog|open", 'invalid type: string "yes", expected a boolean for field `directory`')),
            ("plugin:dialog|open", {"options": {"title": 7}},
             refused("plugin:dialog|open", "invalid type: integer `7`, expected a string for field `title`")),
            ("plugin:dialog|open", {"options": {"filters": "png"}},
             refused("plugin:dialog|open", 'invalid type: string "png", expected a sequence for field `filters`')),
            ("plugin:dialog|open", {"options": {"filters": [{"name": 5, "extensions": ["png"]}]}},
             refused("plugin:dialog|open", "invalid type: integer `5`, expected a string for field `name`")),
            ("plugin:dialog|open", {"options": {"filters": [{"name": "Pictures", "extensions": ["png", 1]}]}},
             refused("plugin:dialog|open", "invalid type: integer `1`, expected a string for field `extensions`")),
            ("plugin:opener|open_url", {"url": 5},
             refused("plugin:opener|open_url", "invalid type: integer `5`, expected a string for field `url`")),
            ("plugin:opener|open_url", {},
             refused("plugin:opener|open_url", "missing field `url`")),
            ("plugin:event|listen", {"event": 5, "handler": 1},
             refused("plugin:event|listen", "invalid type: integer `5`, expected a string for field `event`")),
            ("plugin:event|listen", {"event": "x", "handler": "one"},
             refused("plugin:event|listen", 'invalid type: string "one", expected u64 for field `handler`')),
            ("plugin:event|unlisten", {"event": "x", "eventId": -1},
             refused("plugin:event|unlisten", "invalid type: integer `-1`, expected u64 for field `eventId`")),
            ("plugin:event|emit", {"event": ["x"]},
             refused("plugin:event|emit", "invalid type: sequence, expected a string for field `event`")),
            ("plugin:event|emit_to", {"target": 5, "event": "x"},
             refused("plugin:event|emit_to", "invalid type: integer `5`, expected a string or a map for field `target`")),
            ("plugin:event|emit_to", {"target": {"label": 5}, "event": "x"},
             refused("plugin:event|emit_to", "invalid type: integer `5`, expected a string for field `label`")),
            ("plugin:window|title", {"label": 5},
             refused("plugin:window|title", "invalid type: integer `5`, expected a string for field `label`")),
            ("plugin:window|is_visible", [1], refused("plugin:window|is_visible", "expected an object")),
            # A name of the right type but outside the alphabet is a fault of its own.
            ("plugin:event|listen", {"event": "two words", "handler": 1},
             [False, "invalid event name: use letters, digits, '-', '/', ':' and '_'"]),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(host.invoke(command, args), expected)
        # Right types still answer.
        self.assertEqual(host.invoke("plugin:window|title", {"label": "main"})[0], True)
        self.assertEqual(host.invoke("plugin:event|emit_to", {"target": {"kind": "Any"}, "event": "x"}), [True, None])


if __name__ == "__main__":
    unittest.main()
