#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The program's answers before any window or device: --version, --help, and no X display.

Runs the real program with fresh user folders (inside tests/support/isolate.sh), without an X
server. Usage: command_line_test.py VANTREL_BINARY PROJECT_VERSION
"""
import os
import select
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
VERSION = None


def free_display():
    """A display number no X server listens on."""
    n = 100 + os.getpid() % 500
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    return ":%d" % n


class CommandLine(unittest.TestCase):
    def run_program(self, args, **env_changes):
        """Runs the program to its end with DISPLAY unset; returns (status, stdout, stderr, touched),
        touched being what it created in the user's folders or the GStreamer registry."""
        with tempfile.TemporaryDirectory(prefix="vantrel-cli.") as scratch:
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            env.pop("QT_QPA_PLATFORM", None)
            env["GST_REGISTRY"] = os.path.join(scratch, "registry.bin")
            env.update(env_changes)
            p = subprocess.run([PROGRAM] + args, env=env, capture_output=True, text=True,
                               timeout=30)
            touched = [os.path.join(root, name)
                       for base in (os.environ["XDG_CONFIG_HOME"], os.environ["XDG_DATA_HOME"],
                                    os.environ["XDG_STATE_HOME"], scratch)
                       for root, dirs, files in os.walk(base) for name in dirs + files]
            return p.returncode, p.stdout, p.stderr, touched

    def test_version_and_help_touch_nothing(self):
        usage = "Usage: vantrel [--help | --version]\n"
        cases = [
            (["--version"], {}, lambda out: self.assertEqual(out, "vantrel %s\n" % VERSION)),
            (["--help"], {}, lambda out: self.assertTrue(out.startswith(usage), out)),
            # Answered even where Qt could not start, and before any other argument counts.
            (["-platform", "xcb", "--version"], {"DISPLAY": free_display()},
             lambda out: self.assertEqual(out, "vantrel %s\n" % VERSION)),
            (["--help", "--version"], {}, lambda out: self.assertTrue(out.startswith(usage))),
        ]
        for args, env, check in cases:
            with self.subTest(args=args):
                status, out, err, touched = self.run_program(args, **env)
                self.assertEqual(status, 0, err)
                check(out)
                self.assertEqual(err, "")
                self.assertEqual(touched, [], "nothing read or created: no window, no device")
        status, out, err, touched = self.run_program(["--help"])
        for option in ("--help", "--version"):
            self.assertRegex(out, r"\n  %s +\S" % option)

    def test_no_x_display_is_one_line_and_status_1(self):
        display = free_display()
        cases = [
            ({}, "vantrel: no X display (DISPLAY is not set)"),
            ({"DISPLAY": ""}, "vantrel: no X display (DISPLAY is not set)"),
            ({"DISPLAY": display}, 'vantrel: no X display (cannot connect to "%s")' % display),
            ({"QT_QPA_PLATFORM": "xcb", "DISPLAY": display},
             'vantrel: no X display (cannot connect to "%s")' % display),
        ]
        for env, start in cases:
            with self.subTest(env=env):
                status, out, err, touched = self.run_program([], **env)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith(start), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.endswith("\n"))
                self.assertEqual(touched, [])
        status, out, err, touched = self.run_program(["-display", display], DISPLAY=":0")
        self.assertEqual(status, 1)
        self.assertIn('cannot connect to "%s"' % display, err)

    def test_another_platform_is_left_to_qt(self):
        # Told to use another platform, the program starts without any X display.
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        process = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        try:
            # Any line of the program's own log categories (vantrel.<subsystem>) means start-up
            # is under way.
            deadline = time.monotonic() + 20
            log = b""
            started = False
            while not started and time.monotonic() < deadline:
                ready, _, _ = select.select([process.stderr], [], [], deadline - time.monotonic())
                chunk = os.read(process.stderr.fileno(), 4096) if ready else b""
                if not chunk:
                    break
                log += chunk
                started = any(line.startswith(b"vantrel.") for line in log.split(b"\n"))
            self.assertNotIn(b"no X display", log)
            self.assertTrue(started, "start-up was not reached: %r" % log)
            self.assertIsNone(process.poll())
        finally:
            process.terminate()
            process.wait(10)


if __name__ == "__main__":
    VERSION = sys.argv.pop(2)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
