#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Where a process's resident memory lies: /proc/PID/smaps summed by what is mapped.

Groups: the anonymous blocks of 1 MB and more (frames, buffer pools: each listed), the rest of
the anonymous memory (heap, arenas, stacks), shared memory (the window's image for the X
server), fonts, the font configuration's caches, and the libraries by family.
Usage: smaps.py PID [TOP]   (TOP: also list the TOP mapped files by resident size)
"""
import collections
import os
import re
import sys

LIBRARY_FAMILIES = [
    ("Qt", re.compile(r"/libQt6")),
    ("Qt plug-ins", re.compile(r"/qt6/plugins/")),
    ("GStreamer", re.compile(r"/libgst|/gstreamer-1\.0/|liborc")),
    ("ICU", re.compile(r"/libicu")),
    ("GLib", re.compile(r"/lib(glib|gobject|gio|gmodule)-2\.0")),
    ("X11, xcb, GL", re.compile(r"/lib(X|xcb|xkb|GL|EGL|OpenGL|drm)")),
    ("C and C++ runtime", re.compile(r"/(libc|libm|libstdc\+\+|libgcc_s|ld-linux)[.-]")),
]


def group(name, anonymous):
    if name.endswith((".ttf", ".ttc", ".otf", ".pcf", ".pcf.gz")):
        return "fonts"
    if "/fontconfig/" in name and "cache" in name:
        return "font configuration caches"
    if name.startswith("/SYSV") or name.startswith("/memfd:") or name.startswith("/dev/shm"):
        return "shared memory (window image)"
    if anonymous:
        return "anonymous, other (heap, arenas, stacks)"
    for family, pattern in LIBRARY_FAMILIES:
        if pattern.search(name):
            return "libraries: " + family
    if name.startswith("/"):
        return "libraries and files: other"
    return name or "anonymous"


def breakdown(pid, top=0):
    """The summary as lines of text."""
    totals = collections.Counter()
    files = collections.Counter()
    large = []
    name, anonymous = "", True
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = " ".join(fields[5:]) if len(fields) > 5 else ""
                anonymous = name == "" or name in ("[heap]", "[stack]") or \
                    name.startswith("[anon")
            elif fields[0] == "Rss:":
                kb = int(fields[1])
                if anonymous and name == "" and kb >= 1024:
                    large.append(kb)
                    totals["anonymous blocks of 1 MB and more"] += kb
                else:
                    totals[group(name, anonymous)] += kb
                if name.startswith("/"):
                    files[name] += kb
    lines = ["resident %.1f MB of %s" % (sum(totals.values()) / 1024,
                                         os.readlink("/proc/%d/exe" % pid))]
    lines += ["  %6.1f MB  %s" % (kb / 1024, key) for key, kb in totals.most_common()
              if kb >= 100]
    lines.append("  blocks of 1 MB and more: " + ", ".join(
        "%.1f" % (kb / 1024) for kb in sorted(large, reverse=True)))
    lines += ["  %6.2f MB  %s" % (kb / 1024, name) for name, kb in files.most_common(top)]
    return lines


def main():
    for line in breakdown(int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 0):
        print("# " + line)


if __name__ == "__main__":
    main()
