"""Decodes a received message with Python's email package, for the tests.

Usage: mime_report.py MESSAGE.eml OUTPUT-DIRECTORY

Prints one tab-separated line per finding:
  HEADER  name  value        Subject, From, To, Cc, decoded (encoded words too)
  RAWHEADER name            the name of every header line, in order
  DEFECT  text               each defect the parser noticed
  PART    n  type  encoding  filename  charset  path
Each leaf part's decoded bytes are written to OUTPUT-DIRECTORY/part<n>.
"""

import email
import email.policy
import os
import sys


def main():
    with open(sys.argv[1], "rb") as source:
        raw = source.read()
    out = sys.argv[2]
    message = email.message_from_bytes(raw, policy=email.policy.default)
    for name in message.keys():
        print("RAWHEADER\t%s" % name)
    for name in ("Subject", "From", "To", "Cc"):
        if message[name] is not None:
            print("HEADER\t%s\t%s" % (name, str(message[name])))
    parts = [message] if not message.is_multipart() else list(message.walk())
    number = 0
    for part in parts:
        for defect in part.defects:
            print("DEFECT\t%s" % type(defect).__name__)
        if part.is_multipart():
            continue
        number += 1
        path = os.path.join(out, "part%d" % number)
        payload = part.get_payload(decode=True) or b""
        with open(path, "wb") as target:
            target.write(payload)
        print("PART\t%d\t%s\t%s\t%s\t%s\t%s" % (
            number, part.get_content_type(), part.get("Content-Transfer-Encoding", ""),
            part.get_filename() or "", part.get_content_charset() or "", path))


if __name__ == "__main__":
    main()
