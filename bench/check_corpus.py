#!/usr/bin/env python3
"""Writes COUNT test messages as maildir files into DIR, for the mail-check
benchmark: most 2-10 KB of text, one in 17 with a base64 attachment of
100 KB to 1 MB (random bytes), CR LF lines. The same COUNT gives the same
bytes on every run.

Usage: check_corpus.py DIR COUNT
"""
import base64
import os
import random
import sys

WORDS = ["mail", "server", "the", "message", "of", "check", "a", "quick", "brown",
         "letter", "and", "to", "in", "reply", "today"]


def text_body(rng):
    size = rng.randint(2000, 10000)
    lines, line, total = [], "", 0
    while total < size:
        line += rng.choice(WORDS) + " "
        if len(line) > 66:
            lines.append(line)
            total += len(line) + 2
            line = ""
    return "".join(l + "\r\n" for l in lines)


def message(number, rng):
    head = ("From: Sender %d <sender@example.com>\r\nTo: alice@example.com\r\n"
            "Subject: Benchmark %d\r\nDate: Mon, 21 Dec 2026 10:00:00 +0000\r\n" % (number, number))
    text = text_body(rng)
    if number % 17 != 0:
        return (head + "\r\n" + text).encode()
    data = rng.randbytes(rng.randint(100_000, 1_000_000))
    encoded = base64.encodebytes(data).replace(b"\n", b"\r\n")
    return (head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\n" + text +
            "--b\r\nContent-Type: application/octet-stream; name=\"data%d.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" % number).encode() + encoded + b"--b--\r\n"


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(count)
    total = 0
    for number in range(1, count + 1):
        data = message(number, rng)
        total += len(data)
        # Names that sort in delivery order, so the server lists them so.
        name = "%010d.M%06dP1.bench" % (1700000000 + number, number)
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)
    print(total)


if __name__ == "__main__":
    main()
