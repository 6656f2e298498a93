#!/usr/bin/python3
"""FTP server for the demonstration: one user, one folder, on 127.0.0.1 and a free port.

Usage: demo-ftp-server.py FOLDER USER PASSWORD PORTFILE
The chosen port is written to PORTFILE once the server listens.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    folder, user, password, portfile = sys.argv[1:5]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, folder, perm="elradfmw")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    # The station sends names in its code page (GB18030 by default).
    Handler.encoding = "gb18030"
    server = FTPServer(("127.0.0.1", 0), Handler)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.address[1]))
    import os
    os.replace(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
