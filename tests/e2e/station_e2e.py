#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The operator's whole road with the real program under Xvfb and a real vsftpd on 127.0.0.1.

Run by ctest inside tests/support/run-under-xvfb.sh (fresh HOME and XDG folders, own X server).
Usage: station_e2e.py DRIVER_BINARY
Exits 77 (skipped) when vsftpd cannot run here (not root, or no test account).
"""
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

DRIVER = None
UPLOAD_MANY = None
FTP_USER = "vantrelftp"
FTP_PASSWORD = "vantrel-test-pass"
SOURCE = ("videotestsrc pattern=smpte is-live=true ! "
          "video/x-raw,width=640,height=480,framerate=30/1")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Vsftpd:
    def __init__(self, root, max_clients=200):
        self.root = root
        self.files = os.path.join(root, "server")
        os.makedirs(self.files)
        os.makedirs(os.path.join(root, "empty"))
        account = pwd.getpwnam(FTP_USER)
        os.chown(self.files, account.pw_uid, account.pw_gid)
        self.port = free_port()
        config = os.path.join(root, "vsftpd.conf")
        template = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "vsftpd.conf.in")
        with open(template) as f:
            text = f.read()
        for key, value in (("@PORT@", self.port), ("@ROOT@", self.files),
                           ("@EMPTY@", os.path.join(root, "empty")), ("@MAX_CLIENTS@", max_clients)):
            text = text.replace(key, str(value))
        with open(config, "w") as f:
            f.write(text)
        # vsftpd reports start-up errors on descriptor 0.
        self.log = open(os.path.join(root, "vsftpd.log"), "w+")
        self.process = subprocess.Popen(["/usr/sbin/vsftpd", config], stdin=self.log,
                                        stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        self.log.seek(0)
        raise RuntimeError("vsftpd did not start: " + self.log.read())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def decode_ppm(jpeg_path):
    ppm = subprocess.run(["djpeg", "-pnm", jpeg_path], check=True, capture_output=True).stdout
    fields, rest = [], ppm
    while len(fields) < 4:
        rest = rest.lstrip()
        token, _, rest = rest.partition(b"\n" if len(fields) == 3 else b" ")
        if len(fields) < 3 and b"\n" in token:
            token, _, more = token.partition(b"\n")
            rest = more + b" " + rest
        fields.append(token)
    assert fields[0] == b"P6", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, rest[-width * height * 3:]


class StationRoad(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-e2e.")
        os.chmod(self.dir, 0o755)  # vsftpd's user walks into its folder below
        self.server = Vsftpd(os.path.join(self.dir, "ftp"))
        self.station = os.path.join(self.dir, "station")
        os.makedirs(self.station)
        # An unpacked program: its deployment file lies beside it and it saves photos there.
        self.program = os.path.join(self.station, "vantrel")
        shutil.copy(DRIVER, self.program)

    def tearDown(self):
        self.server.stop()
        if os.environ.get("VANTREL_E2E_KEEP"):
            print("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def run_station(self, password, name, *extra):
        with open(os.path.join(self.station, "vantrel.ini"), "w") as f:
            f.write(f"[network]\nserver=127.0.0.1\nuser={FTP_USER}\npassword={password}\n"
                    f"[ftp]\nport={self.server.port}\n[sources]\n测试图案 640×480={SOURCE}\n")
        report = os.path.join(self.dir, "report.json")
        if os.path.exists(report):
            os.remove(report)
        run = subprocess.run([self.program, "--report", report, "--handover",
                              "photo" + name, *extra], timeout=120, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        with open(report) as f:
            return json.load(f)

    def test_photo_reaches_folder_and_server(self):
        seen = self.run_station(FTP_PASSWORD, "张三", "--check-ignored", "1")
        self.assertEqual(seen["nameAfterIgnored"], "")
        self.assertTrue(seen["previewRunning"])
        self.assertEqual(seen["videoWindow"], [-88, 8, 404, 303])
        self.assertEqual(seen["name"], "张三")
        self.assertTrue(seen["guidesShown"])
        self.assertEqual(seen["photo"], [361, 480])
        self.assertEqual(seen["boxes"], [])
        self.assertFalse(seen["saveEnabledAfterSave"])

        local = os.path.join(self.station, "张三.jpg")
        self.assertEqual(seen["photoFileName"], local)
        remote = os.path.join(self.server.files.encode(), "张三.jpg".encode("gb18030"))
        with open(local, "rb") as a, open(remote, "rb") as b:
            self.assertEqual(a.read(), b.read())

        width, height, pixels = decode_ppm(local)
        self.assertEqual((width, height), (228, 303))

        def row(y):
            return pixels[y * width * 3:(y + 1) * width * 3]

        # The strip: frame rows 445..479 of 480 are rows 281..302 of the saved 303. Its top
        # rows are white; the name's glyphs put dark pixels in it.
        strip = b"".join(row(y) for y in range(282, 303))
        dark = sum(1 for v in strip[1::3] if v < 80)
        light = sum(1 for v in strip[1::3] if v > 200)
        self.assertGreater(dark, 50)
        self.assertGreater(light, len(strip) // 3 * 0.6)
        # Above it the colour bars: far from white.
        bars = row(100)
        white = sum(1 for x in range(width) if min(bars[3 * x:3 * x + 3]) > 240)
        self.assertLess(white, width // 2)

        settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "vantrel", "settings.reg")
        self.assertTrue(os.path.isfile(settings))

    def test_wrong_password_keeps_the_photo(self):
        seen = self.run_station("wrong-password", "李四", "--handover-during-box", "photo王五")
        self.assertEqual(seen["boxes"], ["上传失败!"])
        self.assertEqual(seen["nameDuringBox"], "王五")
        self.assertFalse(seen["saveEnabledAfterSave"])
        self.assertTrue(os.path.isfile(os.path.join(self.station, "李四.jpg")))
        self.assertEqual(os.listdir(self.server.files), [])


class ManyStations(unittest.TestCase):
    """50 uploads at once to one vsftpd that takes 40 clients: each arrives whole or fails."""

    def test_fifty_uploads_at_once(self):
        root = tempfile.mkdtemp(prefix="vantrel-load.")
        os.chmod(root, 0o755)
        server = Vsftpd(os.path.join(root, "ftp"), max_clients=40)
        try:
            files = []
            for i in range(50):
                path = os.path.join(root, f"station-{i:02d}.jpg")
                with open(path, "wb") as f:
                    f.write(os.urandom(30_000 + i * 40_000))
                files.append(path)
            started = time.monotonic()
            run = subprocess.run([UPLOAD_MANY, str(server.port), FTP_USER, FTP_PASSWORD] + files,
                                 timeout=180, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr[-2000:])
            outcomes = dict(line.split() for line in run.stdout.split("\n") if line)
            self.assertEqual(len(outcomes), 50)
            arrived = 0
            for i, path in enumerate(files):
                remote = os.path.join(server.files, os.path.basename(path))
                if outcomes[str(i)] == "success":
                    with open(path, "rb") as a, open(remote, "rb") as b:
                        self.assertEqual(a.read(), b.read(), path)
                    arrived += 1
                else:
                    self.assertEqual(outcomes[str(i)], "failed")
                    # Refused at the door (too many clients): nothing was stored.
                    self.assertFalse(os.path.exists(remote), remote)
            self.assertGreaterEqual(arrived, 40)
            print(f"{arrived} of 50 arrived in {time.monotonic() - started:.1f} s")
        finally:
            server.stop()
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv.pop(1))
    UPLOAD_MANY = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0:
        print("skipped: vsftpd needs root")
        sys.exit(77)
    try:
        pwd.getpwnam(FTP_USER)
    except KeyError:
        print("skipped: no account " + FTP_USER + " (tests/upload/setup-vsftpd-user.sh)")
        sys.exit(77)
    unittest.main(verbosity=2)
