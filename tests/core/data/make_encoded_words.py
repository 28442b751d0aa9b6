#!/usr/bin/env python3
"""Writes header values made by Python's email package, one case a line:
the folded header value as the package writes it, a tab, and the text it
stands for, both as hexadecimal UTF-8 (so line breaks and tabs survive)."""
import base64
import email.policy
import sys
from email.header import Header
from email.message import EmailMessage

texts = [
    ("utf-8", "Résumé für Zoë — 30 € ✓"),
    ("iso-8859-1", "Grüße aus Köln, à bientôt"),
    ("iso-8859-15", "Prix : 12 € pièce"),
    ("koi8-r", "Привет, как дела?"),
    ("iso-2022-jp", "会議の議事録について"),
    ("shift_jis", "日本語の件名です"),
    ("euc-kr", "안녕하세요 회의"),
    ("gb2312", "关于会议的通知"),
    ("big5", "會議通知與附件"),
    ("windows-1251", "Отчёт за квартал"),
    ("iso-8859-7", "Καλημέρα κόσμε"),
    # Long enough to be folded over several lines and split into several words.
    ("utf-8", ("Ein sehr langer Betreff mit Umlauten: äöü ÄÖÜ ß, " * 4).strip()),
]
# Python calls some charsets by names of its own in encoded words; other
# programs use the registered names.
own_names = {"gb2312", "big5"}

out = []
for charset, text in texts:
    if charset not in own_names:
        out.append((Header(text, charset).encode(), text))
    # One word, as many programs write it.
    word = base64.b64encode(text.encode(charset)).decode()
    out.append(("=?%s?B?%s?=" % (charset.upper(), word), text))
    # The way a present-day message is made: the policy folds and encodes.
    for policy in (email.policy.SMTP, email.policy.default):
        m = EmailMessage(policy=policy)
        m["Subject"] = text
        value = m.as_bytes().decode("ascii").split("Subject: ", 1)[1]
        value = value.split("\n\n", 1)[0].rstrip("\r\n")
        out.append((value, text))
# A sender: the name is encoded, the address is not.
m = EmailMessage(policy=email.policy.SMTP)
m["From"] = "Zoë Ångström <zoe@example.org>"
value = m.as_bytes().decode("ascii").split("From: ", 1)[1].split("\r\n\r\n", 1)[0]
out.append((value, "Zoë Ångström <zoe@example.org>"))

with open(sys.argv[1], "w") as f:
    for encoded, text in out:
        f.write(encoded.encode().hex() + "\t" + text.encode().hex() + "\n")
