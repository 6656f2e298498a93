#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Debian package on this machine: built by scripts/package.sh, installed with apt-get, run
from /usr/bin under Xvfb and closed, reinstalled over a changed deployment file, and purged.

Needs root; skips (77) otherwise, and also when the machine already has a vantrel package or an
/etc/vantrel of its own, which it leaves alone. The package is purged however the run ends, short
of SIGKILL. Runs inside tests/support/run-under-xvfb.sh. Usage: package_test.py SOURCE_DIR
"""
import ctypes
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = None
DEB = None
APP_ID = "io.github.vantrel.Vantrel"
CONFFILE = "/etc/vantrel/vantrel.ini"
APT = ["apt-get", "-y", "-o", "DPkg::Lock::Timeout=120"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
# Where the program loads code from without linking it: shlibdeps cannot see these.
PLUGIN_FOLDERS = ("/gstreamer-1.0/", "/qt6/plugins/")


def run(command, timeout=300, **kwargs):
    """Runs a command that must succeed; its output goes into the failure message. The bounds
    add up to less than the test's own, so the purge always gets its turn."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), done.returncode,
                                                        done.stdout, done.stderr))
    return done.stdout


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def package_status():
    """dpkg's state of the vantrel package: "installed", "config-files", ... or "" if unknown."""
    done = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "vantrel"],
                          capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def ini_keys(text):
    """The (section, key) pairs of an INI text, switched on (live) or off (";key=")."""
    live, off, section = [], [], ""
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]").strip().lower()
        elif re.match(r"^;\s*[^\s;=][^=]*=$", line):
            off.append((section, line[1:-1].strip()))
        elif "=" in line and not line.startswith((";", "#")):
            live.append((section, line.split("=", 1)[0].strip()))
    return live, off


def send_close(window):
    """Asks the window to close as a window manager does: WM_DELETE_WINDOW."""
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XCloseDisplay(display)  # flushes


def wait_for_window(process, title_pattern, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern],
                               capture_output=True, text=True).stdout.split()
        if found:
            return int(found[0])
        time.sleep(0.2)
    return None


class InstalledPackage(unittest.TestCase):
    def test_version(self):
        version = re.search(r"^project\(vantrel VERSION ([0-9.]+) ",
                            read(os.path.join(SOURCE, "CMakeLists.txt")), re.M).group(1)
        try:
            done = subprocess.run(["/usr/bin/vantrel", "--version"], capture_output=True,
                                  text=True, timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("vantrel --version did not answer within 20 s")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"(^|\s)%s($|\s)" % re.escape(version))

    def test_runs_from_usr_bin_with_the_system_deployment_file(self):
        depends = {d.split()[0] for d in run(["dpkg-query", "-W", "-f=${Depends}", "vantrel"])
                   .replace("|", ",").split(",")}
        with tempfile.TemporaryFile("w+") as err:
            process = subprocess.Popen(["/usr/bin/vantrel"], stdout=subprocess.DEVNULL,
                                       stderr=err, env=dict(
                                           os.environ, QT_LOGGING_RULES="vantrel.settings.info=true"))
            try:
                window = wait_for_window(process, "^Vantrel V11", 60)
                self.assertIsNotNone(window, "no main window (exit %s)" % process.poll())
                # Installed, it keeps its photos out of /usr/bin, which root could write to: the
                # photo folder is the Pictures folder, made when the window was first shown.
                self.assertTrue(os.path.isdir(os.path.join(os.environ["HOME"], "Pictures")),
                                "the installed program did not take the Pictures folder")
                with open("/proc/%d/maps" % process.pid) as maps:
                    loaded = {line.split()[-1] for line in maps
                              if any(folder in line for folder in PLUGIN_FOLDERS)}
                owners = {run(["dpkg", "-S", path]).split(":")[0] for path in loaded}
                self.assertTrue(any("/gstreamer-1.0/" in path for path in loaded), loaded)
                self.assertTrue(any("/qt6/plugins/platforms/" in path for path in loaded), loaded)
                self.assertEqual(owners - depends, set(), "plugins from packages not in Depends")
                # The desktop entry's StartupWMClass names the running window's class.
                wm_class = re.findall(r'"([^"]*)"', run(["xprop", "-id", str(window), "WM_CLASS"]))
                entry = read("/usr/share/applications/%s.desktop" % APP_ID)
                startup_class = re.search(r"^StartupWMClass=(.*)$", entry, re.M).group(1)
                self.assertIn(startup_class, wm_class)
                send_close(window)
                self.assertEqual(process.wait(20), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            err.seek(0)
            self.assertIn("deployment file %s" % CONFFILE, err.read())

    def test_deployment_file_has_every_key_switched_off_and_survives_a_reinstall(self):
        example = read(os.path.join(SOURCE, "app/vantrel.ini.example"))
        installed = read(CONFFILE)
        self.assertIn(CONFFILE, run(["dpkg-query", "-W", "-f=${Conffiles}", "vantrel"]))
        example_keys, _ = ini_keys(example)
        live, off = ini_keys(installed)
        self.assertTrue(example_keys)
        self.assertEqual(live, [])
        self.assertEqual(off, example_keys)
        # The station's own value stays through a reinstall, with no copy beside it.
        changed = installed.replace("\n;codepage=\n", "\ncodepage=GB18030\n")
        self.assertNotEqual(changed, installed)
        with open(CONFFILE, "w", encoding="utf-8") as f:
            f.write(changed)
        run(APT + ["install", "--reinstall", DEB], env=APT_ENV)
        self.assertEqual(read(CONFFILE), changed)
        self.assertEqual(sorted(os.listdir("/etc/vantrel")), ["vantrel.ini"])


def main():
    global SOURCE, DEB
    SOURCE = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0:
        print("skipped: installing a package into this machine needs root")
        return 77
    lock_dir = "/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir()
    lock = open(os.path.join(lock_dir, "vantrel-package-test.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)  # one run at a time on this machine
    status = package_status()
    if status not in ("", "not-installed"):
        print("skipped: this machine has a vantrel package (%s); left alone" % status)
        return 77
    if os.path.exists("/etc/vantrel"):
        print("skipped: /etc/vantrel exists without the package; left alone")
        return 77

    out = tempfile.mkdtemp(prefix="vantrel-package.")
    os.chmod(out, 0o755)  # apt reads the file as its own user
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        DEB = run([os.path.join(SOURCE, "scripts/package.sh"), out],
                  timeout=1200).strip().splitlines()[-1]
        run(APT + ["install", DEB], env=APT_ENV)
        if package_status() != "installed":
            raise AssertionError("after apt-get install the package is %r" % package_status())
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
        ok = result.wasSuccessful()
    finally:
        # Whatever is there now is this run's: there was none under the lock.
        if package_status() not in ("", "not-installed"):
            run(APT + ["purge", "vantrel"], env=APT_ENV)
        shutil.rmtree(out, ignore_errors=True)
    left = [p for p in ("/usr/bin/vantrel", "/etc/vantrel") if os.path.exists(p)]
    if package_status() not in ("", "not-installed") or left:
        print("package_test: the purge left %s (%s)" % (left, package_status()))
        return 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
