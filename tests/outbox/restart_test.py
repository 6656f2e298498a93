#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real program with [upload] retry and journal: photos left in the outbox by the last run
go to the server after the start; a damaged outbox is shown in the error box and kept aside;
with neither key nothing is written to the state folder.

Runs under Xvfb (inside tests/support/run-under-xvfb.sh).
Usage: restart_test.py VANTREL_BINARY
"""
import base64
import glob
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))
STATE = os.path.join(os.environ["XDG_STATE_HOME"], "vantrel")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(done, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.1)
    return False


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def windows(title):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                          capture_output=True, text=True).stdout.split()


class Station(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vantrel-outbox.")
        self.station = os.path.join(self.work, "station")
        os.makedirs(self.station)
        shutil.copy(PROGRAM, os.path.join(self.station, "vantrel"))
        shutil.rmtree(STATE, ignore_errors=True)
        self.port = free_port()
        self.processes = []

    def tearDown(self):
        for p in reversed(self.processes):
            p.terminate()
            p.wait(10)
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.processes.append(process)
        return process

    def deploy(self, upload):
        with open(os.path.join(self.station, "vantrel.ini"), "w") as f:
            f.write("[network]\nserver=127.0.0.1\nuser=station\npassword=s3cret-pw\n"
                    "[ftp]\nport=%d\n%s" % (self.port, upload))
        return self.start([os.path.join(self.station, "vantrel")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_photos_left_by_the_last_run_are_uploaded_after_the_start(self):
        photos = {}
        entries = []
        for i, name in enumerate(["left-1", "left-2"], start=1):
            path = os.path.join(self.station, name + ".jpg")
            photos[name] = os.urandom(20000 + i)
            with open(path, "wb") as f:
                f.write(photos[name])
            entries.append({"id": i, "name": name, "path": path,
                            "remoteName": base64.b64encode((name + ".jpg").encode()).decode(),
                            "saved": "2024-05-01T09:00:0%d.000+08:00" % i, "tries": 3,
                            "lastFailure": "connection failed: Connection refused"})
        os.makedirs(STATE, mode=0o700)
        with open(os.path.join(STATE, "outbox.json"), "w") as f:
            json.dump({"nextId": 3, "entries": entries}, f)

        files = os.path.join(self.work, "server")
        os.makedirs(files)
        events = os.path.join(self.work, "events")
        self.start(["/usr/bin/python3", os.path.join(HERE, "ftp_server.py"), str(self.port),
                    files, "station", "s3cret-pw", events])
        self.assertTrue(wait_for(self.accepts))
        self.deploy("[upload]\nretry=on\njournal=on\n")

        self.assertTrue(wait_for(lambda: all(read(os.path.join(files, n + ".jpg")) == photos[n]
                                             for n in photos), 60))
        self.assertTrue(wait_for(lambda: self.outbox_entries() == [], 60))
        stored = [line.split()[1] for line in read(events).splitlines()
                  if line.startswith(b"stor ")]
        self.assertEqual(stored, [b"left-1.jpg", b"left-2.jpg"])
        # Read at once: a retry's journal line is on disk before its entry leaves the outbox.
        lines = [json.loads(line)
                 for journal in sorted(glob.glob(os.path.join(STATE, "journal-*.jsonl")))
                 for line in read(journal).splitlines()]
        uploaded = [l for l in lines if l["event"] == "uploaded"]
        self.assertEqual([l["name"] for l in uploaded], ["left-1", "left-2"])
        for l in uploaded:
            self.assertEqual(l["sha256"], hashlib.sha256(photos[l["name"]]).hexdigest())

    def test_a_damaged_outbox_is_shown_and_kept_aside(self):
        os.makedirs(STATE, mode=0o700)
        with open(os.path.join(STATE, "outbox.json"), "wb") as f:
            f.write(b"{ damaged")
        program = self.deploy("[upload]\nretry=on\n")
        self.assertTrue(wait_for(lambda: windows("^Vantrel$")), "no error box")
        subprocess.run(["xdotool", "windowfocus", "--sync", windows("^Vantrel$")[0], "key",
                        "Return"], timeout=10)
        self.assertTrue(wait_for(lambda: windows("^Vantrel V11")), "no main window")
        self.assertIsNone(program.poll())
        aside = glob.glob(os.path.join(STATE, "outbox-unreadable-*.json"))
        self.assertEqual(len(aside), 1)
        self.assertEqual(read(aside[0]), b"{ damaged")

    def test_with_neither_key_nothing_is_kept(self):
        program = self.deploy("")
        self.assertTrue(wait_for(lambda: windows("^Vantrel V11")), "no main window")
        self.assertIsNone(program.poll())
        kept = glob.glob(os.path.join(STATE, "outbox*")) + glob.glob(os.path.join(STATE, "journal*"))
        self.assertEqual(kept, [])

    def accepts(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def outbox_entries(self):
        return json.loads(read(os.path.join(STATE, "outbox.json")))["entries"]


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
