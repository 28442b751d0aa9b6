"""A private SMTP server for the tests: Debian's aiosmtpd on 127.0.0.1.

Usage: smtp_peer.py DIRECTORY [--size BYTES] [--refuse ADDRESS]...
                    [--tls CERT KEY] [--require-tls] [--auth USER PASSWORD]
                    [--mechanisms "PLAIN LOGIN CRAM-MD5"] [--auth-required]

With --tls the port offers STARTTLS, and a second server speaks TLS from the
first byte; its port follows as "TLSPORT <n>". With --auth the servers offer
AUTH (after STARTTLS on the first port) with the mechanisms given, and every
attempt is logged in DIRECTORY/../auth.log as "<mechanism> <login> ok|bad".

Listens on a free port (the kernel picks it), prints "PORT <n>" on standard
output once it accepts connections, and saves every message it accepts as
DIRECTORY/NNNN.eml (the bytes as received, dot-stuffing removed) with its
envelope in DIRECTORY/NNNN.env: the line "MAIL <address>", one line
"RCPT <address>" per recipient and "OPTION <text>" per MAIL FROM parameter.
A message is complete once its .env file exists (written last, renamed into
place). Ends when standard input closes or on SIGTERM.
"""

import asyncio
import hmac
import os
import signal
import ssl
import sys
import time

from aiosmtpd.smtp import MISSING, SMTP, AuthResult


class Saver:
    def __init__(self, directory, refused):
        self.directory = directory
        self.refused = {address.lower() for address in refused}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, "%04d" % self.count)
        with open(base + ".eml", "wb") as out:
            out.write(envelope.original_content)
        lines = ["MAIL " + (envelope.mail_from or "")]
        lines += ["RCPT " + address for address in envelope.rcpt_tos]
        lines += ["OPTION " + option for option in envelope.mail_options]
        with open(base + ".tmp", "w") as out:
            out.write("\n".join(lines) + "\n")
        os.rename(base + ".tmp", base + ".env")
        return "250 Message accepted for delivery"


class Authenticating(Saver):
    def __init__(self, directory, refused, user, password):
        super().__init__(directory, refused)
        self.user = user.encode()
        self.password = password.encode()
        self.log = os.path.join(os.path.dirname(directory.rstrip("/")), "auth.log")

    def note(self, mechanism, login, ok):
        with open(self.log, "a") as out:
            out.write("%s %s %s\n" % (mechanism, login.decode(errors="replace"),
                                       "ok" if ok else "bad"))

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == self.user and auth_data.password == self.password
        self.note(mechanism, auth_data.login, ok)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%d.%d@peer.nollex.test>" % (os.getpid(), time.time_ns())).encode()
        response = await server.challenge_auth(challenge)
        if response is MISSING or b" " not in response:
            return AuthResult(success=False)
        login, digest = response.rsplit(b" ", 1)
        expected = hmac.new(self.password, challenge, "md5").hexdigest().encode()
        ok = login == self.user and hmac.compare_digest(digest, expected)
        self.note("CRAM-MD5", login, ok)
        return AuthResult(success=ok, handled=False, auth_data=login)


def main():
    directory = sys.argv[1]
    size = 33554432
    refused = []
    tls = None
    require_tls = False
    auth = None
    auth_required = False
    mechanisms = None
    arguments = sys.argv[2:]
    while arguments:
        option = arguments.pop(0)
        if option == "--size":
            size = int(arguments.pop(0))
        elif option == "--refuse":
            refused.append(arguments.pop(0))
        elif option == "--tls":
            tls = (arguments.pop(0), arguments.pop(0))
        elif option == "--require-tls":
            require_tls = True
        elif option == "--auth":
            auth = (arguments.pop(0), arguments.pop(0))
        elif option == "--auth-required":
            auth_required = True
        elif option == "--mechanisms":
            mechanisms = arguments.pop(0).split()
    if auth:
        handler = Authenticating(directory, refused, *auth)
    else:
        handler = Saver(directory, refused)
    context = None
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*tls)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def options(implicit):
        extra = {}
        if auth:
            extra["authenticator"] = handler
            extra["auth_required"] = auth_required
            # The implicit-TLS port is protected from the first byte.
            extra["auth_require_tls"] = not implicit
            if mechanisms is not None:
                extra["auth_exclude_mechanism"] = [
                    name for name in ("PLAIN", "LOGIN", "CRAM-MD5") if name not in mechanisms]
        if context and not implicit:
            extra["tls_context"] = context
            extra["require_starttls"] = require_tls
        return extra

    def factory(implicit=False):
        # An explicit host name: the server never looks up its own.
        return SMTP(handler, hostname="peer.nollex.test", data_size_limit=size,
                    enable_SMTPUTF8=False, loop=loop, **options(implicit))

    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    if context:
        secure = loop.run_until_complete(loop.create_server(
            lambda: factory(True), host="127.0.0.1", port=0, ssl=context))
        print("TLSPORT %d" % secure.sockets[0].getsockname()[1], flush=True)

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_reader(sys.stdin.fileno(), lambda: loop.stop() if not os.read(0, 4096) else None)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
