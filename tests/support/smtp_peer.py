"""A private SMTP server for the tests: Debian's aiosmtpd on 127.0.0.1.

Usage: smtp_peer.py DIRECTORY [--size BYTES] [--refuse ADDRESS]...

Listens on a free port (the kernel picks it), prints "PORT <n>" on standard
output once it accepts connections, and saves every message it accepts as
DIRECTORY/NNNN.eml (the bytes as received, dot-stuffing removed) with its
envelope in DIRECTORY/NNNN.env: the line "MAIL <address>", one line
"RCPT <address>" per recipient and "OPTION <text>" per MAIL FROM parameter.
A message is complete once its .env file exists (written last, renamed into
place). Ends when standard input closes or on SIGTERM.
"""

import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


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


def main():
    directory = sys.argv[1]
    size = 33554432
    refused = []
    arguments = sys.argv[2:]
    while arguments:
        option = arguments.pop(0)
        if option == "--size":
            size = int(arguments.pop(0))
        elif option == "--refuse":
            refused.append(arguments.pop(0))
    handler = Saver(directory, refused)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        # An explicit host name: the server never looks up its own.
        return SMTP(handler, hostname="peer.nollex.test", data_size_limit=size,
                    enable_SMTPUTF8=False, loop=loop)

    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_reader(sys.stdin.fileno(), lambda: loop.stop() if not os.read(0, 4096) else None)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
