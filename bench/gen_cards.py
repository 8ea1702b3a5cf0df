#!/usr/bin/env python3
"""Writes deterministic, realistic vCard 3.0 cards for the benchmarks.

    gen_cards.py cards N OUT [--random-state S]   N cards in one file (100,000 cards are about 100 MB)
    gen_cards.py photo MB OUT             one card whose PHOTO value holds MB megabytes of Base64
    gen_cards.py note MB OUT              one card with a single NOTE line of MB megabytes

The same arguments always give the same bytes.
"""

import argparse
import random
import sys

FIRST = ["Anna", "Björn", "Chloé", "Dariusz", "Émile", "Fatma", "Günther", "Hana", "Ingrid", "José",
         "Kaja", "Łukasz", "Märta", "Nuño", "Oğuz", "Paweł", "Quentin", "Renée", "Søren", "Tomáš",
         "Ulla", "Vítězslav", "Wen", "Xóchitl", "Yusuf", "Zoë", "Ярослав", "Ελένη", "美咲", "Jürgen"]
LAST = ["Müller", "Øvergaard", "Nowak", "García", "Dvořák", "Şahin", "O'Brien", "Lefèvre", "Kowalczyk",
        "Jönsson", "Smith", "Brown", "Nguyễn", "Kim", "Rossi", "Ivanova", "Папандреу", "田中", "Virtanen",
        "Żuławski", "de la Fuente", "van der Berg", "Hernández", "Aßmann", "Björklund"]
COMPANIES = ["Acme GmbH", "Nordlicht AB", "Café Olé S.L.", "Żabka Sp. z o.o.", "Globex Corp.",
             "Initech", "Müller & Söhne KG", "Umbrella plc", "Hooli", "Stark Industries"]
DEPARTMENTS = ["Sales", "Research", "Logistics", "Finance", "Support", "Legal"]
TITLES = ["Engineer", "Manager", "Director of Operations", "Consultant", "Designer", "Accountant"]
CITIES = [("Berlin", "10115", "Germany"), ("Kraków", "30-001", "Poland"), ("Göteborg", "411 01", "Sweden"),
          ("São Paulo", "01000-000", "Brazil"), ("Zürich", "8001", "Switzerland"),
          ("Москва", "101000", "Russia"), ("Lyon", "69001", "France"), ("Austin", "73301", "USA")]
STREETS = ["Hauptstraße", "Rue de l'Église", "Ulica Długa", "Main Street", "Storgatan", "Calle Mayor"]
DOMAINS = ["example.com", "example.org", "mail.example.net", "exämple.de"]
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut "
         "labore et dolore magna aliqua größer naïve façade smörgåsbord").split()
PHONE_TYPES = [["CELL", "VOICE", "pref"], ["HOME", "VOICE"], ["WORK", "VOICE"], ["WORK", "FAX"], ["IPHONE"],
               ["MAIN"]]
LABELS = ["_$!<Other>!$_", "_$!<HomePage>!$_", "Büro", "private"]


def fold(line, out):
    """Folds a line at 75 characters, as a vCard writer does."""
    if len(line) <= 75:
        out.append(line)
        return
    out.append(line[:75])
    for i in range(75, len(line), 74):
        out.append(" " + line[i:i + 74])


def esc(text):
    return text.replace("\\", "\\\\").replace(",", "\\,").replace(";", "\\;").replace("\n", "\\n")


def b64(data):
    import base64
    return base64.b64encode(data).decode("ascii")


def photo_bytes(rng, size):
    # A JPEG header and end marker around noise: what a real photo looks like to a codec.
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + rng.randbytes(size - 13) + b"\xff\xd9"


def card(rng, i):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    lines = []
    lines.append("BEGIN:VCARD")
    lines.append("VERSION:3.0")
    lines.append("PRODID:-//Example Corp.//Address Book 14.0//EN")
    lines.append(f"N:{esc(last)};{esc(first)};;{rng.choice(['', 'Dr.', 'Mr.', 'Ms.'])};")
    lines.append(f"FN:{esc(first)} {esc(last)}")
    if rng.random() < 0.3:
        lines.append(f"NICKNAME:{esc(first[:3])}")
    company = rng.choice(COMPANIES)
    lines.append(f"ORG:{esc(company)};{rng.choice(DEPARTMENTS)};")
    lines.append(f"TITLE:{rng.choice(TITLES)}")
    user = "".join(c for c in (first[0] + "." + last).lower() if c.isascii() and (c.isalpha() or c == "."))
    if len(user) < 3:
        user = f"user{i}"
    for k in range(rng.randint(1, 3)):
        kind = ["HOME", "WORK", "OTHER"][k]
        pref = ";type=pref" if k == 0 else ""
        lines.append(f"EMAIL;type=INTERNET;type={kind}{pref}:{user}{k or ''}@{rng.choice(DOMAINS)}")
    for types in rng.sample(PHONE_TYPES, rng.randint(1, 3)):
        params = "".join(f";type={t}" for t in types)
        lines.append(f"TEL{params}:+{rng.randint(1, 99)} {rng.randint(100, 999)} "
                     f"{rng.randint(1000000, 9999999)}")
    group = 1
    if rng.random() < 0.6:
        lines.append(f"item{group}.EMAIL;type=INTERNET:{user}.alt@{rng.choice(DOMAINS)}")
        lines.append(f"item{group}.X-ABLabel:{rng.choice(LABELS)}")
        group += 1
    if rng.random() < 0.5:
        lines.append(f"item{group}.URL;type=pref:https\\://www.{rng.choice(DOMAINS)}/~{user}")
        lines.append(f"item{group}.X-ABLabel:_$!<HomePage>!$_")
        group += 1
    city, zipcode, country = rng.choice(CITIES)
    street = f"{rng.choice(STREETS)} {rng.randint(1, 200)}"
    lines.append(f"item{group}.ADR;type=HOME;type=pref:;;{esc(street)};{esc(city)};;{zipcode};{esc(country)}")
    lines.append(f"item{group}.X-ABADR:de")
    if rng.random() < 0.4:
        lines.append("IMPP;X-SERVICE-TYPE=Skype;type=HOME;type=pref:skype:" + user)
    lines.append(f"BDAY:{rng.randint(1940, 2005)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}")
    note_lines = []
    for _ in range(rng.randint(1, 2)):
        note_lines.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 14))))
    note = "\n".join(note_lines) + f"; met at {rng.choice(CITIES)[0]}, {rng.randint(2001, 2023)}"
    out = []
    for line in lines:
        fold(line, out)
    fold("NOTE:" + esc(note), out)
    if rng.random() < 0.1:
        fold("PHOTO;ENCODING=b;TYPE=JPEG:" + b64(photo_bytes(rng, rng.randint(1000, 3000))), out)
    out.append("CATEGORIES:" + rng.choice(["Friends", "Work", "Family,Friends", "VIP"]))
    out.append(f"REV:{rng.randint(2015, 2024)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}T"
               f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d}Z")
    out.append(f"UID:{rng.getrandbits(128):032x}-{i}")
    out.append("X-ABUID:" + f"{rng.getrandbits(64):016X}:ABPerson")
    out.append("END:VCARD")
    return "\r\n".join(out) + "\r\n"


def write_cards(n, path, state):
    rng = random.Random(state)
    with open(path, "w", encoding="utf-8", newline="") as f:
        for i in range(n):
            f.write(card(rng, i))


def write_big(kind, megabytes, path):
    rng = random.Random(kind + str(megabytes))
    size = int(megabytes * 1024 * 1024)
    with open(path, "w", encoding="ascii", newline="") as f:
        f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big Value\r\nN:Value;Big;;;\r\n")
        if kind == "photo":
            # Base64 of size * 3/4 bytes, folded as usual, written in slices.
            f.write("PHOTO;ENCODING=b;TYPE=JPEG:")
            column = 27
            raw = size * 3 // 4
            chunk = 3 * 1024 * 1024
            for at in range(0, raw, chunk):
                text = b64(rng.randbytes(min(chunk, raw - at)))
                pos = 0
                while pos < len(text):
                    room = 75 - column
                    piece = text[pos:pos + room]
                    f.write(piece)
                    column += len(piece)
                    pos += len(piece)
                    if column >= 75:
                        f.write("\r\n ")
                        column = 1
            f.write("\r\n")
        else:
            # One unfolded NOTE line with escapes spread through it.
            f.write("NOTE:")
            block = ("a long note\\, with commas\\; semicolons and line breaks\\n" * 64)[:4096]
            for _ in range(size // len(block)):
                f.write(block)
            f.write("\r\n")
        f.write("UID:big-value\r\nEND:VCARD\r\n")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("kind", choices=["cards", "photo", "note"])
    p.add_argument("amount", type=float, help="number of cards, or megabytes of the big value")
    p.add_argument("out")
    p.add_argument("--random-state", type=int, default=2024)
    a = p.parse_args()
    if a.kind == "cards":
        write_cards(int(a.amount), a.out, a.random_state)
    else:
        write_big(a.kind, a.amount, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
