#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""FTP server for the demonstration: one user, one folder, on 127.0.0.1 and a free port.

Usage: demo-ftp-server.py FOLDER USER PASSWORD PORTFILE
The chosen port is written to PORTFILE once the server listens.
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    folder, user, password, portfile = sys.argv[1:5]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, folder, perm="elradfmw")

    class Handler(FTPHandler):
        # The station sends names in its code page (GB18030 by default); they are stored
        # under their UTF-8 names, so the folder reads well on this machine.
        def decode(self, data):
            return data.decode("gb18030", self.unicode_errors)

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.address[1]))
    os.replace(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
