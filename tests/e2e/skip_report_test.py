#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The skip report (tests/support/skips.py report) over what a real ctest run writes: a project
of small tests that skip as the program's tests do. Usage: skip_report_test.py SKIPS_PY"""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SKIPS = None

# A GoogleTest program's output with one case run and two skipped, after more than ctest keeps
# of a passed test's output by default.
GTEST_OUTPUT = "\n".join(["filler line %d" % i for i in range(200)] + [
    "[ RUN      ] Vsftpd.Stores",
    "/src/tests/upload/ftp_fixture.h:295: Skipped",
    "vsftpd tests need root",
    "",
    "[  SKIPPED ] Vsftpd.Stores (0 ms)",
    "[ RUN      ] Vsftpd.Refuses",
    "/src/tests/upload/ftp_fixture.h:295: Skipped",
    "vsftpd tests need root",
    "",
    "[  SKIPPED ] Vsftpd.Refuses (0 ms)",
    "[ RUN      ] Local.Works",
    "[       OK ] Local.Works (1 ms)",
    "[ RUN      ] Local.Silent",
    "/src/tests/x.cpp:9: Skipped",
    "",
    "[  SKIPPED ] Local.Silent (0 ms)",
    "[  PASSED  ] 1 test.",
    "[  SKIPPED ] 3 tests, listed below:",
    "[  SKIPPED ] Vsftpd.Stores",
    "[  SKIPPED ] Vsftpd.Refuses",
    "[  SKIPPED ] Local.Silent",
]) + "\n"


class SkipReport(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-skips.")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    # Runs ctest over tests given as name -> shell command (skip code 77), then the report.
    def report(self, tests):
        run_dir = tempfile.mkdtemp(dir=self.dir)
        source = os.path.join(run_dir, "src")
        os.makedirs(source)
        lines = ["cmake_minimum_required(VERSION 3.25)", "project(skips NONE)", "enable_testing()"]
        for name, command in tests.items():
            script = os.path.join(source, name + ".sh")
            with open(script, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\n" + command + "\n")
            os.chmod(script, 0o755)
            lines.append("add_test(NAME %s COMMAND %s)" % (name, script))
            lines.append("set_tests_properties(%s PROPERTIES SKIP_RETURN_CODE 77)" % name)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        build = os.path.join(run_dir, "build")
        subprocess.run(["cmake", "-S", source, "-B", build], check=True,
                       stdout=subprocess.DEVNULL)
        # As scripts/test.sh runs it.
        subprocess.run(["ctest", "--test-dir", build, "--output-junit", "test-results.xml",
                        "--test-output-size-passed", "10000000"], check=True,
                       stdout=subprocess.DEVNULL)
        run = subprocess.run([sys.executable, SKIPS, "report",
                              os.path.join(build, "test-results.xml")],
                             stdout=subprocess.PIPE, text=True, check=False)
        return run.returncode, run.stdout

    def test_each_skip_with_its_reason(self):
        gtest = os.path.join(self.dir, "gtest.txt")
        with open(gtest, "w", encoding="utf-8") as f:
            f.write(GTEST_OUTPUT.replace("[  SKIPPED ] Local.Silent (0 ms)", ""))
        status, out = self.report({
            "e2e_station": "echo 'starting'; echo 'skipped: vsftpd needs root'; exit 77",
            "test_upload": "cat " + gtest,
            "test_plain": "echo '[  PASSED  ] 4 tests.'",
            "test_qt": "echo 'PASS   : Conventions::initTestCase()'; echo 'SKIP   : "
                       "Conventions::late() needs a display without a window manager'; "
                       "echo '   Loc: [conventions_test.cpp(221)]'",
        })
        self.assertEqual(status, 0, out)
        self.assertEqual(out, "Not run here, and why:\n"
                              "  e2e_station: vsftpd needs root\n"
                              "  test_upload: 2 cases skipped: vsftpd tests need root\n"
                              "  test_qt: 1 case skipped: needs a display without a window "
                              "manager\n")

    def test_nothing_skipped_prints_nothing(self):
        self.assertEqual(self.report({"test_plain": "echo ok"}), (0, ""))

    def test_a_skip_without_a_reason_fails(self):
        gtest = os.path.join(self.dir, "gtest.txt")
        with open(gtest, "w", encoding="utf-8") as f:
            f.write(GTEST_OUTPUT)
        for tests, line in [
            ({"package_install": "echo 'installing'; exit 77"},
             "  package_install: NO REASON GIVEN"),
            ({"test_upload": "cat " + gtest},
             "  test_upload: 1 case skipped: NO REASON GIVEN"),
        ]:
            with self.subTest(next(iter(tests))):
                status, out = self.report(tests)
                self.assertEqual(status, 1, out)
                self.assertIn(line, out)


if __name__ == "__main__":
    SKIPS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
