#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Start-up that fails before the main window exists: the "Application Error" box, exit code 1.

Runs the real program under Xvfb (inside tests/support/run-under-xvfb.sh).
Usage: startup_test.py VANTREL_BINARY
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None


def close_box(title, process, seconds=20):
    """Waits for a window with this title and answers it with Return; True if one was found."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                "^" + title + "$"], capture_output=True, text=True).stdout.split()
        if found:
            subprocess.run(["xdotool", "windowfocus", "--sync", found[0], "key", "Return"],
                           timeout=10)
            return True
        time.sleep(0.1)
    return False


class FailedStartUp(unittest.TestCase):
    def run_with_ini(self, content, env=None):
        station = tempfile.mkdtemp(prefix="vantrel-start.")
        try:
            shutil.copy(PROGRAM, os.path.join(station, "vantrel"))
            with open(os.path.join(station, "vantrel.ini"), "w") as f:
                f.write(content)
            process = subprocess.Popen([os.path.join(station, "vantrel")],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                       env=env)
            boxed = close_box("Application Error", process)
            out, err = process.communicate(timeout=20)
            return boxed, process.returncode, err
        finally:
            shutil.rmtree(station, ignore_errors=True)

    def test_damaged_deployment_file(self):
        boxed, code, err = self.run_with_ini("[ftp]\nport=seventy\n")
        self.assertTrue(boxed, err)
        self.assertEqual(code, 1)
        self.assertRegex(err, r"Exception vantrel::Error in module vantrel at [0-9A-F]{8,}\.\n")
        self.assertIn("vantrel.ini", err)

    def run_without_plugins(self, content):
        """GStreamer finds no plug-in at all, so the grab element is missing."""
        with tempfile.TemporaryDirectory() as plugins:
            env = dict(os.environ, GST_PLUGIN_SYSTEM_PATH_1_0="", GST_PLUGIN_PATH_1_0=plugins,
                       GST_REGISTRY_1_0=os.path.join(plugins, "registry.bin"))
            return self.run_with_ini(content, env)

    def test_missing_grab_element(self):
        # GStreamer starts on a thread of its own; its error still ends start-up.
        boxed, code, err = self.run_without_plugins("")
        self.assertTrue(boxed, err)
        self.assertEqual(code, 1)
        self.assertIn("The SampleGrabber Filter is not available on this system.", err)

    def test_damaged_deployment_file_comes_before_a_missing_element(self):
        boxed, code, err = self.run_without_plugins("[ftp]\nport=seventy\n")
        self.assertTrue(boxed, err)
        self.assertEqual(code, 1)
        self.assertIn("vantrel.ini", err)
        self.assertNotIn("SampleGrabber", err)

    def test_unknown_code_page(self):
        boxed, code, err = self.run_with_ini("[text]\ncodepage=NO-SUCH-PAGE\n")
        self.assertTrue(boxed, err)
        self.assertEqual(code, 1)
        self.assertIn("NO-SUCH-PAGE", err)


class DamagedSettings(unittest.TestCase):
    def test_error_box_then_the_window_with_the_store_untouched(self):
        store = os.path.join(os.environ["XDG_CONFIG_HOME"], "vantrel", "settings.reg")
        os.makedirs(os.path.dirname(store), exist_ok=True)
        damaged = b"this is not a settings store\n\x00\xff"
        with open(store, "wb") as f:
            f.write(damaged)
        station = tempfile.mkdtemp(prefix="vantrel-start.")
        try:
            shutil.copy(PROGRAM, os.path.join(station, "vantrel"))
            process = subprocess.Popen([os.path.join(station, "vantrel")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(close_box("Vantrel", process))
                deadline = time.monotonic() + 10
                shown = []
                while not shown and time.monotonic() < deadline:
                    shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                            "^Vantrel V11"], capture_output=True,
                                           text=True).stdout.split()
                    time.sleep(0.1)
                self.assertTrue(shown, "the main window was not shown after the error")
                self.assertIsNone(process.poll())
            finally:
                process.terminate()
                process.wait(10)
            with open(store, "rb") as f:
                self.assertEqual(f.read(), damaged)
        finally:
            shutil.rmtree(station, ignore_errors=True)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
