"""The app's tray as a desktop's tray reads it: the menu the app exports on the test's own session bus.

The status line is the menu's one item that cannot be chosen; a desktop shows it as the app sets it.
"""
import re
import subprocess

from harness import child_pids, patience

BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus")
MENU_PATH = "/org/ayatana/NotificationItem/kivo/Menu"
# One item of the menu's layout as gdbus prints it: its id and its properties.
ITEM = re.compile(r"<\((\d+), (?:@a\{sv\} )?\{([^}]*)\}")
LABEL = re.compile(r"'label': <(?:'((?:[^'\\]|\\.)*)'|\"((?:[^\"\\]|\\.)*)\")>")


def _call(env, dest, path, method, *args):
    done = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                           "--", *args], env=env, capture_output=True, text=True, timeout=patience(30))
    return done.stdout if done.returncode == 0 else None


def _connections_of(env, pids):
    """The bus names of the connections the processes `pids` hold on the session bus."""
    names = re.findall(r"'(:[0-9.]+)'", _call(env, *BUS, "org.freedesktop.DBus.ListNames") or "")
    owned = []
    for name in names:
        answer = _call(env, *BUS, "org.freedesktop.DBus.GetConnectionUnixProcessID", name) or ""
        found = re.search(r"uint32 (\d+)", answer)
        if found and int(found.group(1)) in pids:
            owned.append(name)
    return owned


def status_line(env, driver):
    """The tray menu's status line of the app `driver` started, or None while the app exports no menu."""
    apps = set(child_pids(driver.driver.pid))
    for name in _connections_of(env, apps):
        layout = _call(env, name, MENU_PATH, "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as ['label', 'enabled']")
        if layout is None:
            continue
        for _, properties in ITEM.findall(layout):
            label = LABEL.search(properties)
            if label and "'enabled': <false>" in properties:
                return label.group(1) if label.group(1) is not None else label.group(2)
    return None
