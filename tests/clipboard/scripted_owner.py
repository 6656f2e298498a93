#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A clipboard owner on $DISPLAY that answers as it is told, for the clipboard watch's tests.

Usage: scripted_owner.py [--text T] [--formats F,F...] [--targets-delay S] [--text-delay S]
                         [--silent]

Claims the CLIPBOARD selection and prints "owner" once it holds it. --silent: then never reads
an X event, so no request is ever answered. Otherwise it offers TARGETS and the formats
(UTF8_STRING by default; STRING and COMPOUND_TEXT too, the latter encoded by Xlib itself), answers
a TARGETS request after --targets-delay seconds and a text request after --text-delay seconds,
and prints "answered <format>" after each answer. Ends when it loses the selection, when stdin
closes, or after 120 s.
"""
import argparse
import ctypes
import select
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--text", default="")
parser.add_argument("--formats", default="UTF8_STRING")
parser.add_argument("--targets-delay", type=float, default=0)
parser.add_argument("--text-delay", type=float, default=0)
parser.add_argument("--silent", action="store_true")
args = parser.parse_args()

c_ulong_p = ctypes.POINTER(ctypes.c_ulong)


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong),
                ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong),
                ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest),
                ("notify", SelectionNotify), ("pad", ctypes.c_long * 24)]


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_void_p), ("encoding", ctypes.c_ulong),
                ("format", ctypes.c_int), ("nitems", ctypes.c_ulong)]


SELECTION_CLEAR, SELECTION_REQUEST, SELECTION_NOTIFY = 29, 30, 31
XA_ATOM, PROP_MODE_REPLACE, COMPOUND_TEXT_STYLE, LC_CTYPE = 4, 0, 1, 0

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.POINTER(Event)]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.Xutf8TextListToTextProperty.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                                            ctypes.c_int, ctypes.c_int,
                                            ctypes.POINTER(TextProperty)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open display")


def atom(name):
    return x11.XInternAtom(display, name.encode(), 0)


def compound_text(text):
    libc = ctypes.CDLL("libc.so.6")
    libc.setlocale.restype = ctypes.c_char_p
    libc.setlocale.argtypes = [ctypes.c_int, ctypes.c_char_p]
    if not libc.setlocale(LC_CTYPE, b"C.UTF-8"):
        sys.exit("no C.UTF-8 locale")
    texts = (ctypes.c_char_p * 1)(text.encode())
    prop = TextProperty()
    if x11.Xutf8TextListToTextProperty(display, texts, 1, COMPOUND_TEXT_STYLE,
                                       ctypes.byref(prop)) != 0:
        sys.exit("Xlib cannot encode the text as COMPOUND_TEXT")
    return ctypes.string_at(prop.value, prop.nitems)


encoders = {"UTF8_STRING": lambda t: t.encode(),
            "STRING": lambda t: t.encode("latin-1", "replace"),
            "COMPOUND_TEXT": compound_text}
formats = {atom(name): (name, encoders[name](args.text)) for name in args.formats.split(",")}
targets = atom("TARGETS")

window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
clipboard = atom("CLIPBOARD")
x11.XSetSelectionOwner(display, clipboard, window, 0)  # CurrentTime
if x11.XGetSelectionOwner(display, clipboard) != window:
    sys.exit("cannot own CLIPBOARD")
x11.XFlush(display)
print("owner", flush=True)
end = time.monotonic() + 120
if args.silent:
    select.select([sys.stdin], [], [], 120)
    sys.exit(0)


def answer(request):
    reply = Event()
    reply.notify.type = SELECTION_NOTIFY
    reply.notify.requestor = request.requestor
    reply.notify.selection = request.selection
    reply.notify.target = request.target
    reply.notify.property = request.property or request.target
    reply.notify.time = request.time
    if request.target == targets:
        offered = (ctypes.c_ulong * (len(formats) + 1))(targets, *formats)
        x11.XChangeProperty(display, request.requestor, reply.notify.property, XA_ATOM, 32,
                            PROP_MODE_REPLACE, offered, len(offered))
        name = "TARGETS"
    elif request.target in formats:
        name, data = formats[request.target]
        x11.XChangeProperty(display, request.requestor, reply.notify.property, request.target, 8,
                            PROP_MODE_REPLACE, data, len(data))
    else:
        name = "refused"
        reply.notify.property = 0
    x11.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
    x11.XFlush(display)
    print("answered", name, flush=True)


due = []  # (time, request)
event = Event()
while time.monotonic() < end:
    while x11.XPending(display):
        x11.XNextEvent(display, ctypes.byref(event))
        if event.type == SELECTION_CLEAR:
            sys.exit(0)
        if event.type == SELECTION_REQUEST:
            request = SelectionRequest.from_buffer_copy(event.request)
            delay = args.targets_delay if request.target == targets else args.text_delay
            due.append((time.monotonic() + delay, request))
    now = time.monotonic()
    for entry in [d for d in due if d[0] <= now]:
        due.remove(entry)
        answer(entry[1])
    # Xlib may have read the next request while it sent an answer: it waits in its queue, not
    # on the socket.
    if x11.XPending(display):
        continue
    timeout = min([d[0] for d in due] + [end]) - time.monotonic()
    ready, _, _ = select.select([x11.XConnectionNumber(display), sys.stdin], [], [],
                                max(0, timeout))
    if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
        sys.exit(0)
