#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What did not run, and why. ctest shows a skipped test as "***Skipped" and never its output,
so the reasons are read from the results ctest writes with --output-junit.

  skips.py report RESULTS.xml
      Prints each skipped test with its reason, and each GoogleTest or Qt Test case skipped
      inside a test that ran. Exits 1 when a skip gives no reason.
  skips.py as-nobody -- COMMAND... [-- COMMAND...]
      As root: runs each command as the user nobody, as an ordinary user would run the tests
      that need root. Each must skip and say why: a script exits 77 after a line
      "skipped: <reason>", a GoogleTest program exits 0 with a reason for every skipped case
      and at least one such case.
"""
import os
import pwd
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SKIP_CODE = 77
SCRIPT_REASON = re.compile(r"^skipped: (\S.*)$", re.MULTILINE)
GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+)$")
GTEST_SKIP_LINE = re.compile(r": Skipped$")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
QTEST_SKIP = re.compile(r"^SKIP   : (\S+\(\)) ?(.*)$")


def script_reason(output):
    """The reason a script gave for exiting with the skip code, or None."""
    found = SCRIPT_REASON.findall(output)
    return found[-1] if found else None


def gtest_skips(output):
    """[(case, reason or None)] for each case GoogleTest skipped: GTEST_SKIP() prints
    "file:line: Skipped", then the reason, then the case's "[  SKIPPED ]" line."""
    skips = []
    reason = None
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if GTEST_RUN.match(line):
            reason = None
        elif GTEST_SKIP_LINE.search(line) and i + 1 < len(lines):
            following = lines[i + 1].strip()
            if following and not following.startswith("["):
                reason = following
        elif m := GTEST_SKIPPED.match(line):
            skips.append((m.group(1), reason))
        elif m := QTEST_SKIP.match(line):  # Qt Test: QSKIP("reason")
            skips.append((m.group(1), m.group(2).strip() or None))
    return skips


def report(results):
    unexplained = 0
    lines = []
    for case in ElementTree.parse(results).getroot().iter("testcase"):
        name = case.get("name")
        out = case.find("system-out")
        output = (out.text or "") if out is not None else ""
        if case.find("skipped") is not None or case.get("status") == "notrun":
            reason = script_reason(output)
            if not reason:
                unexplained += 1
                reason = "NO REASON GIVEN (print \"skipped: <reason>\" before exit %d)" % SKIP_CODE
            lines.append("  %s: %s" % (name, reason))
            continue
        by_reason = {}
        for _, reason in gtest_skips(output):
            if not reason:
                unexplained += 1
                reason = "NO REASON GIVEN (GTEST_SKIP() << reason)"
            by_reason[reason] = by_reason.get(reason, 0) + 1
        for reason, count in by_reason.items():
            lines.append("  %s: %d case%s skipped: %s" % (name, count, "" if count == 1 else "s",
                                                         reason))
    if lines:
        print("Not run here, and why:")
        print("\n".join(lines))
    return 1 if unexplained else 0


def commands(arguments):
    found, current = [], None
    for a in arguments:
        if a == "--":
            current = []
            found.append(current)
        elif current is None:
            raise SystemExit("usage: skips.py as-nobody -- COMMAND... [-- COMMAND...]")
        else:
            current.append(a)
    return [c for c in found if c]


def as_nobody(arguments):
    if os.geteuid() != 0:
        print("skipped: run as root: it runs the tests that need root as the user nobody "
              "(as an ordinary user, those tests show their own skips)")
        return SKIP_CODE
    nobody = pwd.getpwnam("nobody")
    # No privilege beyond nobody's own: no supplementary groups, no way back to root.
    as_user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
    failures = 0
    for command in commands(arguments):
        for path in (a for a in command if os.path.isabs(a) and os.path.exists(a)):
            if subprocess.run(["/usr/bin/test", "-r", path], check=False, **as_user).returncode:
                print("skipped: the user nobody cannot read %s (a build in a private folder)"
                      % path)
                return SKIP_CODE
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             check=False, timeout=280, **as_user)
        output = run.stdout.decode("utf-8", "replace")
        name = next(os.path.basename(a) for a in command
                    if not a.endswith(("isolate.sh", "python3")))
        problem = None
        if run.returncode == SKIP_CODE:
            if not script_reason(output):
                problem = "skipped without a line \"skipped: <reason>\""
        elif run.returncode == 0:
            skips = gtest_skips(output)
            if not skips:
                problem = "ran as nobody without skipping anything: does it still need root?"
            elif any(reason is None for _, reason in skips):
                problem = "skipped cases without a reason: %s" % ", ".join(
                    case for case, reason in skips if reason is None)
        else:
            problem = "exit status %d" % run.returncode
        if problem:
            failures += 1
            print("%s as nobody: %s\n%s" % (name, problem, output))
        else:
            print("%s as nobody: skips with its reasons" % name)
    return 1 if failures else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "report":
        return report(sys.argv[2])
    if len(sys.argv) > 2 and sys.argv[1] == "as-nobody":
        return as_nobody(sys.argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
