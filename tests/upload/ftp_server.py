#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A well-behaved FTP server for the upload tests (pyftpdlib).

Usage: ftp_server.py PORT_FILE ROOT USER PASSWORD
Listens on 127.0.0.1 on a port of the system's choice and writes that port to PORT_FILE.
Paths are kept as the client's raw bytes on disk (surrogate escapes), not decoded as UTF-8.
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    port_file, root, user, password = sys.argv[1:5]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmw")

    class Handler(FTPHandler):
        unicode_errors = "surrogateescape"

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.socket.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
