#!/usr/bin/env python3
"""Writes messages with one attachment each whose name is sent the modern
ways (RFC 2231 with charsets, languages and continuations; RFC 2047 encoded
words) or is hostile, made by Python's email package where it makes them.

Output: NAME.eml (CR LF line ends) and manifest.txt, one line per message:
NAME <hex of the file name the attachment must be saved under>."""
import base64
import email.policy
import os
import sys
from email.message import EmailMessage, Message

out = sys.argv[1]
manifest = []
DATA = b"\x00\x01attachment data\xff"


def save(name, message_bytes, expected):
    with open(os.path.join(out, name + ".eml"), "wb") as f:
        f.write(message_bytes)
    manifest.append("%s %s" % (name, expected.encode().hex()))


def modern(name, filename, expected):
    m = EmailMessage(policy=email.policy.SMTP)
    m["From"] = "ann@example.org"
    m["Subject"] = "named attachment"
    m.set_content("See the attachment.\n")
    m.add_attachment(DATA, maintype="application", subtype="octet-stream", filename=filename)
    save(name, m.as_bytes(), expected)


def by_hand(name, part_header, expected):
    body = base64.b64encode(DATA).decode()
    text = ("From: ann@example.org\r\nSubject: named attachment\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nSee the attachment.\r\n--b\r\n" + part_header +
            "Content-Transfer-Encoding: base64\r\n\r\n" + body + "\r\n--b--\r\n")
    save(name, text.encode("latin-1"), expected)


modern("single", "Résumé.pdf", "Résumé.pdf")
long_name = "Ein sehr langer Dateiname mit Umlauten äöüß und noch mehr Text damit es gefaltet wird.txt"
modern("continued", long_name, long_name)
modern("japanese", "日本語のファイル名.txt", "日本語のファイル名.txt")
# Longer than a file name may be: cut at a character, the extension kept.
huge = "é" * 200 + ".pdf"
modern("huge", huge, "é" * 125 + ".pdf")
modern("traversal", "../../etc/passwd", "passwd")

# The older interface, with a charset and a language of its own.
m = Message()
m["From"] = "ann@example.org"
m["Subject"] = "latin"
m["MIME-Version"] = "1.0"
m.set_type("application/octet-stream")
m.add_header("Content-Disposition", "attachment", filename=("iso-8859-1", "fr", "Fête été.doc"))
m["Content-Transfer-Encoding"] = "base64"
m.set_payload(base64.b64encode(DATA).decode())
save("latin", m.as_bytes(policy=email.policy.SMTP), "Fête été.doc")

by_hand("encoded_word", 'Content-Type: application/pdf; name="=?UTF-8?Q?R=C3=A9sum=C3=A9.pdf?="\r\n',
        "Résumé.pdf")
by_hand("encoded_words_b",
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
        ' filename="=?ISO-8859-1?B?' + base64.b64encode("Übersicht".encode("latin-1")).decode() +
        '?= =?UTF-8?Q?_2026.xls?="\r\n', "Übersicht 2026.xls")
# A plain stand-in for old readers beside the real name.
by_hand("stand_in",
        'Content-Type: application/pdf; name="Resume.pdf"\r\n'
        "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.pdf\r\n",
        "Résumé.pdf")
# Literal and encoded sections mixed, given out of order.
by_hand("mixed_sections",
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
        " filename*1=\" part two\"; filename*0*=utf-8'en'part%20%C3%BAn;\r\n"
        " filename*2*=%2Etxt\r\n", "part ún part two.txt")
# Hostile names: a NUL, line breaks, leading dots, controls, a gap in the sections.
by_hand("nul_and_breaks",
        "Content-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename*=utf-8''%00evil%1B.txt%0D%0AX-Injected\r\n",
        "evil.txt")
by_hand("dots", 'Content-Type: application/octet-stream; name=" ..hidden.. "\r\n', "hidden")
by_hand("only_dots", "Content-Type: application/octet-stream; name*=utf-8''%2E%2E\r\n",
        "Untitled")
by_hand("gap",
        "Content-Type: application/octet-stream; name*0=first; name*2=third\r\n", "first")
by_hand("unknown_charset",
        "Content-Type: application/octet-stream; name*=x-no-such''abc%41.bin\r\n", "abcA.bin")

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
