#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What the operator waits for, next to the same work done by its peers, on a private Xvfb.

Runs, for 640x480, 1280x720, 1920x1080 and 3840x2160 live test sources in YUY2 and I420:
  - a click on 拍照, from its release, to the photo painted, against converting only the cut
    (bench_station take);
  - a source click to its first frame painted, against the first buffer of the same source
    into fakesink (bench_station first-frame);
  - the CPU and resident memory of the previewing program (one photo taken) over a fixed
    period, against gst-launch-1.0 from the same source into fakesink (the floor) and through
    videoconvertscale into ximagesink at the video window's size (the same work);
and once: process start to the main window mapped, against a bare Qt Widgets window (and, for
what fonts cost any window, that window showing one line of Chinese text).
The face part runs the program against itself with the key off, on a still of the astronaut
photograph (python3-skimage) scaled into 640x480, 1920x1080 and 3840x2160 (those of BENCH_SIZES):
the preview's CPU and resident memory with `[capture] face=guide`, and at 1920x1080 the click
on 拍照 to the photo painted with `face=frame`.
Program and peers alternate (A B A B ...), each pair several times; every figure is printed as
median (min-max) in RESULT lines (see bench/run-all.sh).

Usage (inside tests/support/run-under-xvfb.sh): run.py BUILD_DIR
Environment: BENCH_PAIRS (default 7), BENCH_PREVIEW_PAIRS (3), BENCH_PREVIEW_SECONDS (3),
BENCH_SIZES (e.g. "1920x1080 3840x2160"), BENCH_FORMATS (e.g. "I420"),
BENCH_PARTS (default "station face").
"""
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the tree stays clean
import smaps  # noqa: E402

PAIRS = int(os.environ.get("BENCH_PAIRS", "7"))
PREVIEW_PAIRS = int(os.environ.get("BENCH_PREVIEW_PAIRS", "3"))
PREVIEW_SECONDS = float(os.environ.get("BENCH_PREVIEW_SECONDS", "3"))
SIZES = [tuple(int(v) for v in s.split("x"))
         for s in os.environ.get("BENCH_SIZES", "640x480 1280x720 1920x1080 3840x2160").split()]
FORMATS = os.environ.get("BENCH_FORMATS", "YUY2 I420").split()
PARTS = os.environ.get("BENCH_PARTS", "station face").split()
FACE_SIZES = [(640, 480), (1920, 1080), (3840, 2160)]
ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
WARM_UP = 1.0  # seconds of steady running before a preview is measured
STARTUP_PAIRS = 10


def fail(text):
    print("run.py: " + text, file=sys.stderr)
    sys.exit(1)


def spread(values, unit="", digits=1):
    f = "%%.%df" % digits
    return (f + "%s (" + f + "–" + f + ")") % (statistics.median(values), unit, min(values),
                                             max(values))


def result(figure, ours, peer, ratio, target, met):
    """One table row; met is None where no target applies."""
    verdict = "-" if met is None else ("met" if met else "MISSED")
    print("|".join(["RESULT", figure, ours, peer, ratio, target, verdict]), flush=True)


def description(width, height, fmt):
    return ("videotestsrc is-live=true ! video/x-raw,format=%s,width=%d,height=%d,"
            "framerate=30/1" % (fmt, width, height))


def face_description(width, height):
    """The astronaut, scaled once into the frame with borders, repeated live at 30/s."""
    return ("filesrc location=%s ! pngdec ! videoconvert ! videoscale ! "
            "video/x-raw,format=I420,width=%d,height=%d,pixel-aspect-ratio=1/1 ! "
            "imagefreeze is-live=true ! video/x-raw,framerate=30/1" % (ASTRONAUT, width, height))


def shown_width(width, height):
    """The video window's width for the frame (303 rows high, halves to even)."""
    return round(width * 303 / height)


class Station:
    """An unpacked program: the binaries beside their deployment file."""

    def __init__(self, build):
        self.dir = tempfile.mkdtemp(prefix="vantrel-bench.")
        self.bench = os.path.join(self.dir, "bench_station")
        self.program = os.path.join(self.dir, "vantrel")
        shutil.copy(os.path.join(build, "bench/station/bench_station"), self.bench)
        shutil.copy(os.path.join(build, "app/vantrel"), self.program)
        self.set_source(description(640, 480, "YUY2"))

    def set_source(self, source, face=None):
        # A stored user name, so that no start writes the network defaults again.
        with open(os.path.join(self.dir, "vantrel.ini"), "w") as f:
            f.write("[network]\nserver=127.0.0.1\nuser=bench\npassword=bench\n"
                    "[sources]\nbench=%s\n" % source)
            if face:
                f.write("[capture]\nface=%s\n" % face)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def pairs_of(station, mode, source):
    run = subprocess.run([station.bench, mode, str(PAIRS), source], capture_output=True,
                         text=True, timeout=300)
    if run.returncode != 0:
        fail("bench_station %s failed:\n%s" % (mode, run.stderr[-3000:]))
    pairs = [tuple(float(v) for v in line.split()[1:]) for line in run.stdout.splitlines()
             if line.startswith("PAIR ")]
    cold = [float(line.split()[1]) for line in run.stdout.splitlines()
            if line.startswith("COLD ")]
    return pairs, cold[0]


def ratios(pairs):
    return [a / b for a, b in pairs]


# --- processes measured from outside ---------------------------------------------------------

def cpu_ns(pid):
    """CPU time of all threads so far, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that just ended
    return total


def status(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if rest.strip().endswith("kB"):
                values[key] = int(rest.split()[0])
    return values


def wait_for_line(process, errors, marker, seconds=30):
    """Reads the process's stdout until a line holds marker."""
    deadline = time.monotonic() + seconds
    seen = b""
    fd = process.stdout.fileno()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            chunk = os.read(fd, 4096)
            seen += chunk
            if marker.encode() in seen:
                return
            if not chunk:
                break
        if process.poll() is not None:
            break
    errors.seek(0)
    fail("%s did not print %r within %d s:\n%s" % (
        process.args[0], marker, seconds, errors.read()[-3000:]))


def end(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def measure(command, marker, where=None):
    """Starts command, waits for marker on its stdout and WARM_UP more, then measures CPU (% of
    one core) and resident memory (median MB, peak MB, anonymous MB) over PREVIEW_SECONDS;
    where, a list, receives the breakdown of the memory at the end."""
    # stderr goes to a file: a pipe nobody reads would stop a chatty process.
    errors = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors)
    try:
        wait_for_line(process, errors, marker)
        time.sleep(WARM_UP)
        rss = []
        start, cpu0 = time.monotonic(), cpu_ns(process.pid)
        while time.monotonic() - start < PREVIEW_SECONDS:
            rss.append(status(process.pid)["VmRSS"] / 1024)
            time.sleep(0.1)
        cpu = (cpu_ns(process.pid) - cpu0) / 1e9 / (time.monotonic() - start) * 100
        last = status(process.pid)
        if where is not None:
            where[:] = smaps.breakdown(process.pid)
        if process.poll() is not None:
            fail("%s ended while measured" % command[0])
        return {"cpu": cpu, "rss": statistics.median(rss), "peak": last["VmHWM"] / 1024,
                "anon": last["RssAnon"] / 1024, "file": last["RssFile"] / 1024}
    finally:
        end(process)
        process.stdout.close()
        errors.close()


def gst_launch(source, tail):
    return ["gst-launch-1.0"] + source.split() + ["!"] + tail


# --- the figures ------------------------------------------------------------------------------

def startup(station, build):
    """Process start to the main window mapped, from outside (map_timer), and the idle RSS."""
    timer = os.path.join(build, "bench/station/map_timer")
    bare = os.path.join(build, "bench/station/bare_window")

    def once(binary, *args):
        run = subprocess.run([timer, "--rss-after", "1000", binary, *args], capture_output=True,
                             text=True, timeout=60)
        if run.returncode != 0:
            fail("map_timer %s failed:\n%s" % (binary, run.stderr[-3000:]))
        ms, kb = run.stdout.split()
        return float(ms), int(kb) / 1024

    once(station.program)  # first start of the station: settings store, GStreamer registry
    once(bare)
    runs = [(once(station.program), once(bare), once(bare, "--text"))
            for _ in range(STARTUP_PAIRS)]
    pairs = [(a[0], b[0]) for a, b, _ in runs]
    r = ratios(pairs)
    result("start-up: process start → main window mapped, vs a bare Qt Widgets window",
           spread([a for a, _ in pairs], " ms"), spread([b for _, b in pairs], " ms"),
           spread(r, " ×", 2), "≤ 1.2 ×", statistics.median(r) <= 1.2)
    texted = [(a[0], t[0]) for a, _, t in runs]
    result("start-up: the same, vs that window showing one line of Chinese text (its fonts)",
           spread([a for a, _ in texted], " ms"), spread([t for _, t in texted], " ms"),
           spread(ratios(texted), " ×", 2), "-", None)
    idle = [a[1] for a, _, _ in runs]
    bare_rss = [b[1] for _, b, _ in runs]
    result("memory: RSS 1 s after start-up, idle, vs a bare Qt Widgets window",
           spread(idle, " MB"), spread(bare_rss, " MB"),
           spread([a / b for a, b in zip(idle, bare_rss)], " ×", 2), "-", None)
    return statistics.median(bare_rss)


def take(station, source, label, width, height):
    pairs, _ = pairs_of(station, "take", source)
    ours = [a for a, _ in pairs]
    r = ratios(pairs)
    bound = {1080: 3.0, 2160: 6.0}.get(height)
    target = ("≤ %g ms, " % bound if bound else "") + "≤ 1.2 ×"
    met = statistics.median(r) <= 1.2 and (bound is None or statistics.median(ours) <= bound)
    result("拍照: click (release) → photo painted, %s, vs converting the cut alone" % label,
           spread(ours, " ms", 2), spread([b for _, b in pairs], " ms", 2), spread(r, " ×", 2),
           target, met)


def first_frame(station, source, label):
    pairs, cold = pairs_of(station, "first-frame", source)
    r = ratios(pairs)
    result("source click → first frame painted, %s, vs first buffer at fakesink" % label,
           spread([a for a, _ in pairs], " ms"), spread([b for _, b in pairs], " ms"),
           spread(r, " ×", 2), "≤ 1.3 ×", statistics.median(r) <= 1.3)
    print("# %s: the first source click after start-up took %.1f ms" % (label, cold))


def preview(station, source, label, width, height, bare_rss):
    floor = gst_launch(source, ["fakesink"])
    same = gst_launch(source, [
        "videoconvertscale", "method=nearest-neighbour", "dither=none", "chroma-mode=none",
        "add-borders=false", "!",
        "video/x-raw,width=%d,height=%d" % (shown_width(width, height), 303), "!",
        "ximagesink", "sync=false"])
    runs = []
    where = []
    for _ in range(PREVIEW_PAIRS):
        runs.append((measure([station.bench, "preview"], "READY", where),
                     measure(floor, "New clock"), measure(same, "New clock")))
    ours = [a for a, _, _ in runs]
    for i, name in ((1, "gst-launch → fakesink"), (2, "same work → ximagesink")):
        peer = [run[i] for run in runs]
        r = [a["cpu"] / b["cpu"] for a, b in zip(ours, peer)]
        if i == 1:
            target, met = ("≤ 1.15 ×", statistics.median(r) <= 1.15) if height == 1080 \
                else ("-", None)
        else:
            target, met = "≤ 1.0 ×", statistics.median(r) <= 1.0
        result("preview CPU (%% of a core), %s, vs %s" % (label, name),
               spread([a["cpu"] for a in ours], " %"), spread([b["cpu"] for b in peer], " %"),
               spread(r, " ×", 2), target, met)
    same_rss = [run[2]["rss"] for run in runs]
    r = [a["rss"] / (b + bare_rss) for a, b in zip(ours, same_rss)]
    target, met = ("≤ 1.5 ×", statistics.median(r) <= 1.5) if height in (1080, 2160) \
        else ("-", None)
    result("preview RSS (one photo taken), %s, vs same-work gst-launch + bare Qt window "
           "(%.1f MB)"
           % (label, bare_rss), spread([a["rss"] for a in ours], " MB"),
           spread(same_rss, " MB"), spread(r, " ×", 2), target, met)
    print("# %s: program peak %.1f MB, anonymous %.1f MB, file-backed %.1f MB; same work "
          "peak %.1f MB, anonymous %.1f MB" % (
              label, statistics.median(a["peak"] for a in ours),
              statistics.median(a["anon"] for a in ours),
              statistics.median(a["file"] for a in ours),
              statistics.median(run[2]["peak"] for run in runs),
              statistics.median(run[2]["anon"] for run in runs)))
    print("\n".join("# %s: %s" % (label, line) for line in where), flush=True)


def face_preview(station, width, height):
    """Preview CPU and RSS with face=guide against the key off, the same source, alternating."""
    source = face_description(width, height)
    runs = []
    for _ in range(PREVIEW_PAIRS):
        station.set_source(source)
        off = measure([station.bench, "preview"], "READY")
        station.set_source(source, "guide")
        runs.append((measure([station.bench, "preview"], "READY"), off))
    label = "%d×%d, a face" % (width, height)
    for key, unit, bound, what in (("cpu", " %", 10, "preview CPU (% of a core)"),
                                   ("rss", " MB", 20, "preview RSS")):
        more = [a[key] - b[key] for a, b in runs]
        target, met = ("≤ +%d%s" % (bound, unit), statistics.median(more) <= bound) \
            if height == 1080 else ("-", None)
        result("face=guide: %s, %s, vs the key off (the difference)" % (what, label),
               spread([a[key] for a, _ in runs], unit), spread([b[key] for _, b in runs], unit),
               spread(more, unit), target, met)


def face_take(station, width, height):
    """Click → photo painted with face=frame against the key off, processes alternating. The
    first take of each process, a cold one, is left out; the log tells the takes that found no
    face."""
    source = face_description(width, height)
    env = dict(os.environ, QT_LOGGING_RULES="vantrel.*.info=false;vantrel.face.info=true")
    takes = {None: [], "frame": []}
    centred = 0
    for _ in range(PREVIEW_PAIRS):
        for face in (None, "frame"):
            station.set_source(source, face)
            run = subprocess.run([station.bench, "take", str(PAIRS + 1), source],
                                 capture_output=True, text=True, timeout=300, env=env)
            if run.returncode != 0:
                fail("bench_station take failed:\n%s" % run.stderr[-3000:])
            takes[face] += [float(line.split()[1]) for line in run.stdout.splitlines()
                            if line.startswith("PAIR ")][1:]
            if face:
                centred += run.stderr.count("centred cut:")
    ours, off = takes["frame"], takes[None]
    more = statistics.median(ours) - statistics.median(off)
    result("face=frame: 拍照 click (release) → photo painted, %d×%d, a face, vs the key off "
           "(difference of medians)" % (width, height), spread(ours, " ms", 2),
           spread(off, " ms", 2), "%+.2f ms" % more, "≤ +15 ms", more <= 15)
    print("# %d×%d: %d of %d takes with face=frame fell back to the centred cut"
          % (width, height, centred, PREVIEW_PAIRS * (PAIRS + 1)), flush=True)


def main():
    if len(sys.argv) != 2:
        fail("usage: run.py BUILD_DIR")
    build = os.path.abspath(sys.argv[1])
    os.environ.setdefault("QT_LOGGING_RULES", "vantrel.*.info=false")
    station = Station(build)
    try:
        if "face" in PARTS:
            if not os.path.exists(ASTRONAUT):
                fail("no %s (python3-skimage)" % ASTRONAUT)
            for width, height in FACE_SIZES:
                if (width, height) in SIZES:
                    face_preview(station, width, height)
                    if height == 1080:
                        face_take(station, width, height)
        if "station" not in PARTS:
            return
        bare_rss = startup(station, build)
        for width, height in SIZES:
            for fmt in FORMATS:
                label = "%d×%d %s" % (width, height, fmt)
                source = description(width, height, fmt)
                station.set_source(source)
                take(station, source, label, width, height)
                first_frame(station, source, label)
                preview(station, source, label, width, height, bare_rss)
    finally:
        station.remove()


if __name__ == "__main__":
    main()
