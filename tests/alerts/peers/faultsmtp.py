"""An SMTP server that fails on purpose, for the mail queue tests: aiosmtpd's
Controller on loopback, without TLS.

Usage: python3 faultsmtp.py FOLDER [options]
  --port P              listen on this port (0: a free one); a test that
                        stopped the server starts it again on the same port
  --user U --password P ask for this login (AUTH PLAIN/LOGIN over the plain
                        connection); any other login gets 535
  --refuse TEXT         RCPT TO of an address containing TEXT gets
                        "550 5.1.1 <address>: Recipient address rejected"
  --greylist TEXT       the first RCPT TO of each address containing TEXT
                        gets "451 4.7.1 <address>: Greylisted, try again later";
                        later ones are accepted
  --close-in-data N     for the first N messages the connection is closed
                        after the message's bytes arrived, before the reply

FOLDER receives, per accepted message, NNNNNN.eml: the envelope lines, an
empty line and the message bytes as received; and log.txt, one line per
command the server saw ("AUTH", "RCPT <address> 250", ...). Prints
"PORT n" once ready and runs until it is terminated or its standard input
closes.
"""
import argparse
import itertools
import os
import signal
import socket
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Handler:
    def __init__(self, a):
        self.a = a
        self.counter = itertools.count(1)
        self.greylisted = set()
        self.closed = 0
        self.lock = threading.Lock()

    def log(self, line):
        with self.lock, open(os.path.join(self.a.folder, "log.txt"), "a") as f:
            f.write(line + "\n")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.a.refuse and self.a.refuse in address:
            self.log("RCPT %s 550" % address)
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        if self.a.greylist and self.a.greylist in address and address not in self.greylisted:
            self.greylisted.add(address)
            self.log("RCPT %s 451" % address)
            return "451 4.7.1 <%s>: Greylisted, try again later" % address
        self.log("RCPT %s 250" % address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.closed < self.a.close_in_data:
            self.closed += 1
            self.log("DATA closed")
            server.transport.close()
            return "421 closing"
        n = next(self.counter)
        head = "MAIL FROM:<%s>\r\n" % envelope.mail_from
        head += "".join("RCPT TO:<%s>\r\n" % r for r in envelope.rcpt_tos)
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "replace")
        tmp = os.path.join(self.a.folder, "%06d.tmp" % n)
        with open(tmp, "wb") as f:
            f.write(head.encode("utf-8", "replace") + b"\r\n" + data)
        os.rename(tmp, os.path.join(self.a.folder, "%06d.eml" % n))
        self.log("DATA 250")
        return "250 Message accepted for delivery"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("folder")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--refuse")
    p.add_argument("--greylist")
    p.add_argument("--close-in-data", type=int, default=0)
    a = p.parse_args()
    os.makedirs(a.folder, exist_ok=True)

    port = a.port
    if port == 0:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]

    handler = Handler(a)
    smtp = {}
    if a.user is not None:
        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = auth_data.login == a.user.encode("utf-8") and auth_data.password == (a.password or "").encode("utf-8")
            handler.log("AUTH %s %s" % (mechanism, "ok" if ok else "refused"))
            return AuthResult(success=ok, handled=False)
        smtp.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    controller = Controller(handler, hostname="127.0.0.1", port=port, **smtp)
    controller.start()
    print("PORT %d" % port, flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
