#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""An FTP server that misbehaves on purpose, one scenario per run, for the failure tests.

Usage: faulty_server.py SCENARIO PORT_FILE LOG_FILE STORE_DIR
Listens on 127.0.0.1 on a port of the system's choice and writes that port to PORT_FILE. Every
command line received is appended to LOG_FILE before it is answered; a stored file goes to
STORE_DIR under the raw bytes of its name.
"""
import os
import socket
import struct
import sys
import threading
import time

# What each scenario changes of a plain, working conversation.
#   greeting: bytes sent on connect, or "silent", "drip", "long_nl", "long_no_nl",
#     "blank_flood" (blank lines as fast as they go), "endless_reply" (a multi-line reply that
#     never ends)
#   replies: command -> bytes sent instead of the usual answer (b"" sends nothing); {p1}, {p2}
#     and {port} stand for the passive port
#   data: "none", "refuse" (nothing listens on the passive port given), "close_control", "foreign", "foreign_flood" (connections from another address
#     without end), "reset" (after 1,000 bytes, then final), "stall", "close_during",
#     "close_unread", "final_after_1000" (reads 1,000 bytes, sends final, closes), "slow"
#     (a small receive buffer read at about 1 MB/s), "keep_open" (reads the file, sends final,
#     keeps the data connection open), "keep_short" (reads the whole file, keeps its first 1,000
#     bytes, closes cleanly and sends final)
#   final: bytes sent after the file, None for nothing
#   lf: replies end in LF only; bytes: replies go out one byte at a time
SCENARIOS = {
    "ok": {},
    "no_greeting": {"greeting": "silent"},
    "drip_greeting": {"greeting": "drip"},
    "greeting_421": {"greeting": b"421 Too many connections\r\n"},
    "greeting_http": {"greeting": b"HTTP/1.1 400 Bad Request\r\n\r\n"},
    "greeting_odd_lines": {"greeting": b"\r\n\r\n220-Welcome\r\n220x\r\n 220 indented\r\n"
                                       b"221 other code\r\n\r\n220-still open\r\n220\r\n"
                                       b"220 ready\r\n"},
    "lf_only": {"lf": True},
    "single_bytes": {"bytes": True},
    "several_per_read": {"greeting": b"220 ready\r\n331 password\r\n",
                         "replies": {b"USER": b"", b"PASS": b"230 in\r\n200 image\r\n",
                                     b"TYPE": b""}},
    "long_line_nl": {"greeting": "long_nl"},
    "long_line_no_nl": {"greeting": "long_no_nl"},
    "code_letters": {"greeting": b"2a0 ready\r\n"},
    "code_two_digits": {"replies": {b"USER": b"33 password\r\n"}},
    "code_four_digits": {"replies": {b"TYPE": b"2000 ok\r\n"}},
    "user_230": {"replies": {b"USER": b"230 no password needed\r\n"}},
    "user_530": {"replies": {b"USER": b"530 not allowed\r\n"}},
    "user_332": {"replies": {b"USER": b"332 need account\r\n"}},
    "pass_530": {"replies": {b"PASS": b"530 login incorrect\r\n"}},
    "pass_332": {"replies": {b"PASS": b"332 need account\r\n"}},
    "type_500": {"replies": {b"TYPE": b"500 unknown\r\n"}},
    "syst_500": {"replies": {b"SYST": b"500 unknown\r\n"}},
    "syst_502": {"replies": {b"SYST": b"502 not implemented\r\n"}},
    "port_500": {"replies": {b"PORT": b"500 unknown\r\n"}},
    "stor_125": {"replies": {b"STOR": b"125 transfer starting\r\n"}},
    "stor_425": {"replies": {b"STOR": b"425 can't open data connection\r\n"}},
    "stor_550": {"replies": {b"STOR": b"550 permission denied\r\n"}},
    "stor_553": {"replies": {b"STOR": b"553 name not allowed\r\n"}},
    "no_data_connection": {"data": "none"},
    "foreign_data_connection": {"data": "foreign"},
    "close_after_150": {"data": "close_control"},
    "close_during_transfer": {"data": "close_during"},
    "data_reset": {"data": "reset", "final": b"226 done\r\n"},
    "data_stall": {"data": "stall"},
    "blank_flood": {"greeting": "blank_flood"},
    "endless_reply": {"greeting": "endless_reply"},
    "foreign_flood": {"data": "foreign_flood"},
    "final_with_150": {"replies": {b"STOR": b"150 opening\r\n226 done\r\n"},
                       "data": "close_unread"},
    "final_after_1000": {"data": "final_after_1000", "final": b"226 done\r\n"},
    "slow_reader": {"data": "slow"},
    "data_kept_open": {"data": "keep_open"},
    "epsv_500": {"replies": {b"EPSV": b"500 unknown\r\n"}},
    "epsv_502": {"replies": {b"EPSV": b"502 not implemented\r\n"}},
    "epsv_550": {"replies": {b"EPSV": b"550 not now\r\n"}},
    "epsv_malformed": {"replies": {b"EPSV": b"229 Entering Extended Passive Mode (|||{port})\r\n"}},
    "epsv_refused": {"data": "refuse"},
    "pasv_other_host": {"replies": {
        b"EPSV": b"502 not implemented\r\n",
        b"PASV": b"227 Entering Passive Mode (10,9,8,7,{p1},{p2})\r\n"}},
    "pasv_malformed": {"replies": {
        b"EPSV": b"502 not implemented\r\n",
        b"PASV": b"227 Entering Passive Mode (127,0,0,1,{p1})\r\n"}},
    "auth_500": {"replies": {b"AUTH": b"500 unknown\r\n"}},
    "auth_234_then_plain": {"replies": {b"AUTH": b"234 go ahead\r\n220 not under TLS\r\n"}},
    "final_225": {"final": b"225 closing data connection\r\n"},
    "final_250": {"final": b"250 done\r\n"},
    "final_426_226": {"final": b"426 aborted\r\n226 closing\r\n"},
    "final_450_226": {"final": b"450 aborted\r\n226 closing\r\n"},
    "final_426_550": {"final": b"426 aborted\r\n550 failed\r\n"},
    "final_never": {"final": None},
    "keeps_short": {"data": "keep_short"},
    "size_502": {"replies": {b"SIZE": b"502 not implemented\r\n"}},
    "size_500": {"replies": {b"SIZE": b"500 unknown\r\n"}},
    "size_550": {"replies": {b"SIZE": b"550 no such file\r\n"}},
    "size_garbled": {"replies": {b"SIZE": b"213 many\r\n"}},
}

DEFAULT_REPLIES = {b"USER": b"331 password\r\n", b"PASS": b"230 in\r\n", b"TYPE": b"200 image\r\n",
                   b"SYST": b"215 UNIX Type: L8\r\n", b"PORT": b"200 ok\r\n",
                   b"EPSV": b"229 Entering Extended Passive Mode (|||{port}|)\r\n",
                   b"PASV": b"227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n",
                   b"STOR": b"150 opening\r\n"}


def wait_closed(sock):
    """Holds the connection until the client closes it."""
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


class Session:
    def __init__(self, conn, scenario, log_file, store_dir):
        self.conn, self.sc, self.log_file, self.store_dir = conn, scenario, log_file, store_dir
        self.port = None  # the client's, after PORT
        self.listener = None  # ours, after EPSV or PASV
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data):
        if self.sc.get("lf"):
            data = data.replace(b"\r\n", b"\n")
        if self.sc.get("bytes"):
            for i in range(len(data)):
                self.conn.sendall(data[i:i + 1])
                time.sleep(0.001)
        else:
            self.conn.sendall(data)

    def greet(self):
        greeting = self.sc.get("greeting", b"220 ready\r\n")
        if greeting == "silent":
            wait_closed(self.conn)
            return False
        if greeting == "drip":
            self.conn.sendall(b"220 ")
            while True:
                self.conn.sendall(b"x")
                time.sleep(0.02)
        if greeting == "long_nl":
            self.conn.sendall(b"220 " + b"x" * 20000 + b"\r\n")
            wait_closed(self.conn)
            return False
        if greeting == "blank_flood":
            while True:
                self.conn.sendall(b"\r\n" * 4096)
        if greeting == "endless_reply":
            self.conn.sendall(b"220-\r\n")
            while True:
                self.conn.sendall(b"220-x\r\n" * 4096)
        if greeting == "long_no_nl":
            self.conn.sendall(b"220 " + b"x" * 20000)
            wait_closed(self.conn)
            return False
        self.send(greeting)
        return True

    def run(self):
        if not self.greet():
            return
        reader = self.conn.makefile("rb")
        while True:
            line = reader.readline()
            if not line:
                return
            with open(self.log_file, "ab") as log:
                log.write(line)
            verb, _, argument = line.rstrip(b"\r\n").partition(b" ")
            verb = verb.upper()
            if verb == b"PORT":
                n = [int(x) for x in argument.split(b",")]
                self.port = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
            answer = self.sc.get("replies", {}).get(verb, DEFAULT_REPLIES.get(verb, b"502 no\r\n"))
            if verb in (b"EPSV", b"PASV") and answer.startswith(b"22"):
                answer = self.listen_passive(answer)
            if verb == b"SIZE" and verb not in self.sc.get("replies", {}):
                answer = self.size(argument)
            self.send(answer)
            if verb == b"STOR" and answer.startswith(b"1"):
                self.transfer(argument)

    def size(self, name):
        """SIZE as RFC 3659 has it: the stored file's size in bytes."""
        try:
            return b"213 %d\r\n" % os.path.getsize(os.path.join(os.fsencode(self.store_dir), name))
        except OSError:
            return b"550 no such file\r\n"

    def listen_passive(self, answer):
        """Opens the passive port and fills it into the answer."""
        self.listener = self.data_socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        port = self.listener.getsockname()[1]
        if self.sc.get("data") == "refuse":
            self.listener.close()
        return (answer.replace(b"{port}", b"%d" % port).replace(b"{p1}", b"%d" % (port // 256))
                .replace(b"{p2}", b"%d" % (port % 256)))

    def data_socket(self):
        """A socket for the data connection; a small receive buffer for the slow reader."""
        data = socket.socket()
        if self.sc.get("data") == "slow":
            data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        return data

    def open_data(self, source="127.0.0.1"):
        """The data connection: accepted on the passive port, or made to the PORT address."""
        if self.listener:
            data, _ = self.listener.accept()
            return data
        data = self.data_socket()
        data.bind((source, 0))
        data.connect(self.port)
        return data

    def flood_foreign(self):
        """Keeps connections from another address always waiting to be accepted."""
        while True:
            batch = []
            for _ in range(32):
                s = socket.socket()
                s.setblocking(False)
                s.bind(("127.0.0.2", 0))
                s.connect_ex(self.port)
                batch.append(s)
            time.sleep(0.005)
            for s in batch:
                s.close()

    def transfer(self, name):
        mode = self.sc.get("data")
        if mode in ("none", "refuse"):
            return
        if mode == "close_control":
            self.conn.shutdown(socket.SHUT_RDWR)
            return
        if mode == "foreign":
            self.foreign = self.open_data("127.0.0.2")
            return
        if mode == "foreign_flood":
            threading.Thread(target=self.flood_foreign, daemon=True).start()
            return
        data = self.open_data()
        if mode == "stall":
            self.stalled = data
            return
        if mode == "close_unread":
            data.close()
            return
        if mode in ("reset", "final_after_1000"):
            read = 0
            while read < 1000:
                read += len(data.recv(1000 - read))
            if mode == "reset":
                data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                data.close()
            self.send(self.sc["final"])
            data.close()
            return
        content = b""
        if mode == "close_during":
            content = data.recv(4096)
            self.conn.shutdown(socket.SHUT_RDWR)
        while True:
            chunk = data.recv(65536 if mode == "slow" else 1 << 20)
            if not chunk:
                break
            content += chunk
            if mode == "slow":
                time.sleep(0.06)
        if mode == "keep_open":
            self.kept_open = data
        else:
            data.close()
        if mode == "keep_short":
            content = content[:1000]
        with open(os.path.join(os.fsencode(self.store_dir), name), "wb") as f:
            f.write(content)
        final = self.sc.get("final", b"226 done\r\n")
        if mode != "close_during" and final is not None:
            self.send(final)


def main():
    name, port_file, log_file, store_dir = sys.argv[1:5]
    scenario = SCENARIOS[name]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = server.accept()
        session = Session(conn, scenario, log_file, store_dir)
        threading.Thread(target=lambda: ignore_errors(session.run), daemon=True).start()


def ignore_errors(run):
    try:
        run()
    except OSError:
        pass  # the client went away: that is what several scenarios are about


if __name__ == "__main__":
    main()
