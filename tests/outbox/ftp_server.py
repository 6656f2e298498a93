#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""An FTP server for the outbox tests that a test stops and starts again on the same port.

Usage: ftp_server.py PORT ROOT USER PASSWORD EVENTS [READ_LIMIT]
Listens on 127.0.0.1:PORT. Appends to EVENTS one line for each STOR command ("stor NAME")
and one for each file received whole ("received NAME SIZE SHA256"), so a test sees what
arrived, in which order and how often. READ_LIMIT (bytes per second) slows every data
connection down. Names are kept as the client's bytes.
"""
import hashlib
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    port, root, user, password, events = sys.argv[1:6]
    read_limit = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmw")

    def note(*words):
        with open(events, "ab") as f:
            f.write(b" ".join(words) + b"\n")

    class Handler(FTPHandler):
        unicode_errors = "surrogateescape"

        def ftp_STOR(self, file, mode="w"):
            note(b"stor", os.fsencode(os.path.basename(file)))
            return super().ftp_STOR(file, mode)

        def on_file_received(self, file):
            with open(file, "rb") as f:
                content = f.read()
            note(b"received", os.fsencode(os.path.basename(file)),
                 str(len(content)).encode(), hashlib.sha256(content).hexdigest().encode())

    if read_limit:
        class Throttled(ThrottledDTPHandler):
            pass
        Throttled.read_limit = read_limit
        Handler.dtp_handler = Throttled
    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", int(port)), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
