#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A clipboard owner on $DISPLAY that answers as it is told, for the clipboard watch's tests.

Usage: scripted_owner.py [--text T] [--formats F[:TYPE],...] [--targets-delay S] [--text-delay S]
                         [--silent] [--selection NAME] [--incr BYTES]

Claims the selection (CLIPBOARD unless --selection names another) and prints "owner" once it
holds it. --silent: then never reads an X event, so no request is ever answered. Otherwise it
offers TARGETS and the formats (UTF8_STRING by default; also text/plain;charset=utf-8,
text/plain, TEXT, STRING and COMPOUND_TEXT, the latter encoded by Xlib itself), answers a
TARGETS request after --targets-delay seconds and a text request after --text-delay seconds,
and prints "answered <format>" after each answer. A format answers in a value of its own type,
or of TYPE where one is given (TEXT:STRING: asked for TEXT, answers Latin-1 typed STRING).
--incr: a text goes in chunks of that many bytes (INCR), each chunk written in two property
changes, the second appended to the first. Ends when it loses the selection, when stdin closes,
or after 120 s.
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
parser.add_argument("--selection", default="CLIPBOARD")
parser.add_argument("--incr", type=int, default=0)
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


class PropertyNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("atom", ctypes.c_ulong), ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest),
                ("notify", SelectionNotify), ("property", PropertyNotify),
                ("pad", ctypes.c_long * 24)]


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_void_p), ("encoding", ctypes.c_ulong),
                ("format", ctypes.c_int), ("nitems", ctypes.c_ulong)]


PROPERTY_NOTIFY, SELECTION_CLEAR, SELECTION_REQUEST, SELECTION_NOTIFY = 28, 29, 30, 31
XA_ATOM, PROP_MODE_REPLACE, PROP_MODE_APPEND, COMPOUND_TEXT_STYLE, LC_CTYPE = 4, 0, 2, 1, 0
PROPERTY_DELETE, PROPERTY_CHANGE_MASK = 1, 1 << 22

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
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                   ctypes.c_long, ctypes.c_int, ctypes.c_ulong, c_ulong_p,
                                   ctypes.POINTER(ctypes.c_int), c_ulong_p, c_ulong_p,
                                   ctypes.POINTER(ctypes.c_void_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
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


def utf8(text):
    return text.encode()


encoders = {"UTF8_STRING": utf8, "text/plain;charset=utf-8": utf8, "text/plain": utf8,
            "TEXT": utf8,  # the bytes as given, as xclip -t TEXT sends them
            "STRING": lambda t: t.encode("latin-1", "replace"),
            "COMPOUND_TEXT": compound_text}
formats = {}  # target: (name, type, bytes)
for entry in args.formats.split(","):
    name, _, reply_type = entry.partition(":")
    reply_type = reply_type or name
    formats[atom(name)] = (name, atom(reply_type), encoders[reply_type](args.text))
targets = atom("TARGETS")
incr = atom("INCR")

window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
selection = atom(args.selection)
x11.XSetSelectionOwner(display, selection, window, 0)  # CurrentTime
if x11.XGetSelectionOwner(display, selection) != window:
    sys.exit("cannot own " + args.selection)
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
    elif request.target in formats and args.incr:
        name, reply_type, data = formats[request.target]
        # The requestor's deletions of the property ask for each next chunk.
        x11.XSelectInput(display, request.requestor, PROPERTY_CHANGE_MASK)
        size = (ctypes.c_ulong * 1)(len(data))
        x11.XChangeProperty(display, request.requestor, reply.notify.property, incr, 32,
                            PROP_MODE_REPLACE, size, 1)
        chunks = [data[i:i + args.incr] for i in range(0, len(data), args.incr)] + [b""]
        transfers[(request.requestor, reply.notify.property)] = (reply_type, chunks)
    elif request.target in formats:
        name, reply_type, data = formats[request.target]
        x11.XChangeProperty(display, request.requestor, reply.notify.property, reply_type, 8,
                            PROP_MODE_REPLACE, data, len(data))
    else:
        name = "refused"
        reply.notify.property = 0
    x11.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
    x11.XFlush(display)
    print("answered", name, flush=True)


def property_exists(requestor, prop):
    actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
    nitems, after, value = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    x11.XGetWindowProperty(display, requestor, prop, 0, 0, 0, 0, ctypes.byref(actual_type),
                           ctypes.byref(actual_format), ctypes.byref(nitems), ctypes.byref(after),
                           ctypes.byref(value))
    if value:
        x11.XFree(value)
    return actual_type.value != 0


def next_chunk(notice):
    key = (notice.window, notice.atom)
    # A deletion of one half of a chunk is no request for the next while the other half waits.
    if key not in transfers or notice.state != PROPERTY_DELETE or property_exists(*key):
        return
    reply_type, chunks = transfers[key]
    chunk = chunks.pop(0)
    half = len(chunk) // 2
    x11.XChangeProperty(display, notice.window, notice.atom, reply_type, 8, PROP_MODE_REPLACE,
                        chunk[:half], half)
    if chunk:
        x11.XChangeProperty(display, notice.window, notice.atom, reply_type, 8, PROP_MODE_APPEND,
                            chunk[half:], len(chunk) - half)
    x11.XFlush(display)
    if not chunks:
        del transfers[key]
        print("sent chunks", flush=True)


transfers = {}  # (requestor, property): (type, chunks still to send)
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
        if event.type == PROPERTY_NOTIFY:
            next_chunk(PropertyNotify.from_buffer_copy(event.property))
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
