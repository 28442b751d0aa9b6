#!/usr/bin/env python3
"""Writes HTML mail made by Python's email package into the directory given,
one NAME.eml per message (CR LF line ends)."""
import email.policy
import os
import sys
from email.message import EmailMessage

out = sys.argv[1]


def base(subject):
    m = EmailMessage(policy=email.policy.SMTP)
    m["From"] = "Ann Example <ann@example.org>"
    m["To"] = "bob@example.org"
    m["Subject"] = subject
    return m


def save(name, m):
    with open(os.path.join(out, name + ".eml"), "wb") as f:
        f.write(m.as_bytes())


PAGE = ("<html><head><style>p { color: red }</style><title>Offer</title></head>"
        "<body><p>Hello <b>from the HTML</b> part&nbsp;&amp; more</p>"
        "<ul><li>first item</li><li>second item</li></ul>"
        "<p><a href=\"https://example.org/a?x=1&amp;y=2\">the site</a>"
        "<img src=\"https://tracker.example.org/pixel.gif\" alt=\"\"></p>"
        "<script>steal()</script></body></html>\n")

m = base("alternative")
m.set_content("Hello from the plain part.\n")
m.add_alternative(PAGE, subtype="html")
save("alternative", m)

# Webmail starts its HTML with a div, not with <html>.
m = base("webmail")
m.set_content("Plain words.\n<https://example.org/plain-link>\n")
m.add_alternative("<div dir=\"ltr\">Rich <i>words</i>.<br></div>\n", subtype="html")
save("webmail", m)

m = base("html only")
m.set_content(PAGE, subtype="html", cte="quoted-printable")
save("html_only", m)

# An alternative inside a mixed message with an attachment after it.
m = base("mixed")
m.set_content("Hello from the plain part.\n")
m.add_alternative(PAGE, subtype="html")
m.add_attachment(b"%PDF-1.4 not really\n", maintype="application", subtype="pdf",
                 filename="paper.pdf")
save("mixed", m)

# HTML as the only text of a mixed message.
m = base("mixed html")
m.set_content(PAGE, subtype="html", charset="iso-8859-1", cte="quoted-printable")
m.add_attachment(b"data", maintype="application", subtype="octet-stream", filename="d.bin")
save("mixed_html", m)
