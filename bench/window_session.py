"""The app's window for a benchmark: a private Xvfb and home, the local service on the port the app was
built to call, and the app driven by WebKitWebDriver; everything started here is stopped on leaving."""
import contextlib
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from harness import Home, LocalService, WebDriver, Xvfb  # noqa: E402


@contextlib.contextmanager
def app_window(app, service_binary, auth_base, stop_driver=WebDriver.stop):
    """Yields the WebDriver session on the app's window; `stop_driver` ends it (and, if it says so, the
    program it started)."""
    xvfb = Xvfb()
    home = Home(xvfb.display)
    service = driver = None
    try:
        service = LocalService(service_binary, home, urllib.parse.urlsplit(auth_base).port)
        driver = WebDriver(app, home)
        yield driver
    finally:
        try:
            if driver:
                stop_driver(driver)
        finally:
            if service:
                service.stop()
            home.remove()
            xvfb.stop()
