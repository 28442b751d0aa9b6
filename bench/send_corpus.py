"""Makes the messages of the sending benchmark and sends them with smtplib.

  send_corpus.py make DIRECTORY [COUNT]   bodies, attachments and manifest.tsv
  send_corpus.py send DIRECTORY PORT      the same messages through smtplib,
                                          in one SMTP session

The manifest has one line per message: recipient, subject, body file and
attachment file (empty for none). A tenth of the messages carry an
attachment; the whole set is about 22 MB on the wire.
"""

import email.message
import email.policy
import os
import random
import smtplib
import sys

WORDS = ("mail", "queue", "server", "letter", "report", "meeting", "budget", "draft",
         "review", "lunch", "plan", "agenda", "notes", "summary", "quarter", "update")


def make(directory, count):
    random.seed(42)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "manifest.tsv"), "w") as manifest:
        for n in range(count):
            lines = []
            size = 0
            target = 4000 if n % 10 == 0 else 40000
            while size < target:
                line = " ".join(random.choice(WORDS) for _ in range(12))
                lines.append(line)
                size += len(line) + 1
            body = os.path.join(directory, "body%04d.txt" % n)
            with open(body, "w") as out:
                out.write("\n".join(lines) + "\n")
            attachment = ""
            if n % 10 == 0:
                attachment = os.path.join(directory, "file%04d.bin" % n)
                with open(attachment, "wb") as out:
                    out.write(random.randbytes(88000))
            manifest.write("bob%d@example.org\tReport number %d\t%s\t%s\n"
                           % (n, n, body, attachment))


def send(directory, port):
    with smtplib.SMTP("127.0.0.1", port, local_hostname="bench.nollex.test") as client:
        with open(os.path.join(directory, "manifest.tsv")) as manifest:
            for line in manifest:
                to, subject, body, attachment = line.rstrip("\n").split("\t")
                message = email.message.EmailMessage(policy=email.policy.SMTP)
                message["From"] = "me@example.org"
                message["To"] = to
                message["Subject"] = subject
                with open(body) as text:
                    message.set_content(text.read())
                if attachment:
                    with open(attachment, "rb") as data:
                        message.add_attachment(data.read(), maintype="application",
                                               subtype="octet-stream",
                                               filename=os.path.basename(attachment))
                client.send_message(message, from_addr="me@example.org", to_addrs=[to])


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 500)
    else:
        send(sys.argv[2], int(sys.argv[3]))
