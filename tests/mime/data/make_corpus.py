#!/usr/bin/env python3
"""Writes a corpus of MIME messages made by Python's email package (and by
mpack when it is installed) into the directory given, with the bytes every
attachment must decode to.

Output: NAME.eml (CR LF line ends), NAME.N.expect (the N-th attachment's
bytes, in message order) and manifest.txt with one line per message:
NAME <attachment count> <text that must appear in the stored message>."""
import email.policy
import os
import random
import shutil
import subprocess
import sys
from email.message import EmailMessage

out = sys.argv[1]
rng = random.Random(5)
manifest = []


def blob(size):
    return bytes(rng.randrange(256) for _ in range(size))


def save(name, message_bytes, attachments, marker):
    with open(os.path.join(out, name + ".eml"), "wb") as f:
        f.write(message_bytes)
    for i, data in enumerate(attachments):
        with open(os.path.join(out, "%s.%d.expect" % (name, i)), "wb") as f:
            f.write(data)
    manifest.append("%s %d %s" % (name, len(attachments), marker))


def base(subject):
    m = EmailMessage(policy=email.policy.SMTP)
    m["From"] = "Ann Example <ann@example.org>"
    m["To"] = "bob@example.org"
    m["Subject"] = subject
    return m


# A text part and a binary attachment.
m = base("binary attachment")
m.set_content("Hello from the binary case.\nSecond line.\n")
data = blob(3000)
m.add_attachment(data, maintype="application", subtype="octet-stream", filename="data.bin")
save("binary", m.as_bytes(), [data], "Hello-from-the-binary-case.")

# An image and a quoted-printable text attachment with long lines and "=".
m = base("image and text")
m.set_content("See the picture.\n")
png = b"\x89PNG\r\n\x1a\n" + blob(700)
m.add_attachment(png, maintype="image", subtype="png", filename="picture.png")
text = ("a=b " * 40 + "\n") * 5 + "tail without break"
m.add_attachment(text, subtype="plain", filename="notes.txt", cte="quoted-printable")
# set_content ends the text with a line break; it is sent as CR LF.
save("image_text", m.as_bytes(), [png, (text + "\n").replace("\n", "\r\n").encode()],
     "See-the-picture.")

# Alternatives nested in a mixed multipart, then a document.
m = base("nested")
m.set_content("Plain alternative here.\n")
m.add_alternative("<p>HTML alternative here.</p>\n", subtype="html")
m.make_mixed()
pdf = b"%PDF-1.4\n" + blob(2500)
m.add_attachment(pdf, maintype="application", subtype="pdf", filename="report.pdf")
save("nested", m.as_bytes(), [pdf], "Plain-alternative-here.")

# A forwarded message with an attachment of its own.
inner = base("inner message")
inner.set_content("Inner body text.\n")
zipdata = b"PK\x03\x04" + blob(1200)
inner.add_attachment(zipdata, maintype="application", subtype="zip", filename="archive.zip")
m = base("forward")
m.set_content("Forwarding this.\n")
m.add_attachment(inner)
save("forward", m.as_bytes(), [zipdata], "Inner-body-text.")

# A digest of two messages.
m = base("digest")
m.make_mixed()
m.set_param("boundary", "digest-boundary-1")
m.replace_header("Content-Type", 'multipart/digest; boundary="digest-boundary-1"')
parts = []
for i in range(2):
    d = base("digest entry %d" % i)
    d.set_content("Digest entry %d text.\n" % i)
    parts.append(d)
for d in parts:
    m.attach(d)
save("digest", m.as_bytes(), [], "Digest-entry-1-text.")

# A message that is one base64 attachment.
m = base("single")
single = blob(5000)
m.set_content(single, maintype="application", subtype="octet-stream", filename="single.dat",
              disposition="attachment")
save("single", m.as_bytes(), [single], "single")

# A base64 text part with 8-bit characters.
m = base("base64 text")
m.set_content("Grüße aus Köln.\nZweite Zeile.\n", cte="base64")
save("base64_text", m.as_bytes(), [], "Zweite-Zeile.")

# Messages made by mpack.
if shutil.which("mpack"):
    env = dict(os.environ, HOME=out)
    for name, size in (("mpack_small", 100), ("mpack_large", 200000)):
        payload = blob(size)
        src = os.path.join(out, name + ".bin")
        with open(src, "wb") as f:
            f.write(payload)
        desc = os.path.join(out, name + ".desc")
        with open(desc, "w") as f:
            f.write("Made by mpack %s\n" % name)
        raw = os.path.join(out, name + ".raw")
        subprocess.run(["mpack", "-s", name, "-d", desc, "-o", raw, src], check=True, env=env)
        with open(raw, "rb") as f:
            text = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        save(name, text, [payload], "Made-by-mpack")

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
