#!/usr/bin/env python3
"""Writes a message file of COUNT messages of about SIZE bytes each, as the
mail check stores them (separator line, header, CR LF body), for the filing
benchmarks. Every tenth message carries a List-Id, every 97th a subject
word that a rule looks for."""
import random
import sys

path, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1234)
words = ("alpha beta gamma delta report meeting budget schedule lunch review "
         "project status update notes draft final").split()
with open(path, "wb") as out:
    for i in range(count):
        header = (f"From: Sender {i % 300} <s{i % 300}@example{i % 7}.org>\r\n"
                  f"To: me@example.org\r\n"
                  f"Subject: {'Invoice' if i % 97 == 0 else 'Note'} {i} "
                  f"{rng.choice(words)}\r\n"
                  f"Date: Mon, 3 Jan 1994 21:05:00 +0000\r\n")
        if i % 10 == 0:
            header += "List-Id: Team <team.lists.example.net>\r\n"
        body = []
        length = 0
        while length < size:
            line = " ".join(rng.choice(words) for _ in range(10)) + "\r\n"
            body.append(line)
            length += len(line)
        out.write(b"From ???@??? Mon Jan 03 21:05:00 1994\r\n")
        out.write(header.encode() + b"\r\n" + "".join(body).encode())
