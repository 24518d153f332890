"""End to end: WebKitWebDriver drives the real host and its built-in page.

    built_in_page_test.py <path to pellucor>
"""
import os
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions

from host import Host

PROGRAM = os.path.abspath(sys.argv.pop(1))


class BuiltInPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.TemporaryDirectory()
        cls.host = Host(PROGRAM, cls.data.name)
        cls.driver = cls.host.driver
        cls.wait = cls.host.wait

    @classmethod
    def tearDownClass(cls):
        cls.host.quit()
        cls.data.cleanup()

    def test_page_shows_the_host_version(self):
        self.assertEqual(self.driver.current_url, "pellucor://localhost/index.html")
        self.wait.until(expected_conditions.text_to_be_present_in_element((By.ID, "version"), "1.16.2"))

    def run_command(self, name, args):
        field = self.driver.find_element(By.ID, "command-name")
        field.clear()
        field.send_keys(name)
        box = self.driver.find_element(By.ID, "command-args")
        box.clear()
        box.send_keys(args)
        answer = self.driver.find_element(By.ID, "command-answer")
        before = answer.text
        self.driver.find_element(By.CSS_SELECTOR, "#command-form button").click()
        self.wait.until(lambda d: answer.text != before or answer.get_attribute("class") in ("answered", "failed"))
        self.wait.until(lambda d: answer.text != "")
        return answer.get_attribute("class"), answer.text

    def test_a_user_runs_commands_from_the_page(self):
        self.assertEqual(self.run_command("notification_permission", "{}"), ("answered", "granted"))
        self.assertEqual(self.run_command("no_such_command", "{}"), ("failed", "Command no_such_command not found"))
        self.assertEqual(self.run_command("tcp_listen", '{"port": 70000, "network": false}'),
                         ("failed", "invalid args `port` for command `tcp_listen`: invalid value: integer `70000`, expected u16"))

    def test_scripts_reach_the_invoke_channel(self):
        value = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__PELLUCOR_SHELL__.core.invoke('notification_permission').then(done, (e) => done('rejected: ' + e));")
        self.assertEqual(value, "granted")


if __name__ == "__main__":
    unittest.main()
