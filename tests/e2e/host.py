"""Starts the real host under WebKitWebDriver for end-to-end tests."""
import os

from selenium.webdriver import WebKitGTK
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options


class Host:
    """One run of the host program with the given data folder and arguments."""

    def __init__(self, program, data_home, args=()):
        os.environ["XDG_DATA_HOME"] = data_home
        os.environ["PELLUCOR_WEBDRIVER"] = "1"
        options = Options()
        options.binary_location = program
        for arg in args:
            options.add_argument(arg)
        # Any application name matches: the host is not MiniBrowser.
        options._caps.pop("browserName", None)
        self.driver = WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        self.driver.set_script_timeout(20)
        self.wait = WebDriverWait(self.driver, 20)

    def invoke(self, name, args=None):
        """Runs a command from the page; gives [True, answer] or [False, rejection]."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__PELLUCOR_SHELL__.core.invoke(arguments[0], arguments[1])"
            ".then((v) => done([true, v]), (e) => done([false, e]));",
            name, args or {})

    def page_global(self):
        return self.driver.execute_script("return window.__PELLUCOR_DESKTOP__;")

    def quit(self):
        try:
            self.driver.quit()
        except Exception:  # the host may already have ended
            pass
