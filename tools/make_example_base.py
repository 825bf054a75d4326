#!/usr/bin/env python3
"""Writes the small *.MSG base of examples/mail from the stored-message layout.

Each file is a 190-byte header followed by the text and one NUL byte:

  offset  width  field
     0     36    fromName      (NUL-terminated text)
    36     36    toName
    72     72    subject
   144     20    dateText      ("DD Mon YY  HH:MM:SS")
   164      2    timesRead     (16-bit little-endian, like all numbers here)
   166      2    destNode
   168      2    origNode
   170      2    cost
   172      2    origNet
   174      2    destNet
   176      4    dateWritten   (DOS stamp: date word, then time word)
   180      4    dateArrived
   184      2    replyTo
   186      2    attributes    (0x0002 crash, 0x0100 local, ...)
   188      2    nextReply

The files are committed; run this only to make them again:
  python3 tools/make_example_base.py examples/mail
"""

import os
import struct
import sys

CRASH = 0x0002


def fixed(text, width):
    data = text.encode("cp866")[: width - 1]
    return data + b"\0" * (width - len(data))


def dos_stamp(year, month, day, hour, minute, second):
    date = ((year - 1980) << 9) | (month << 5) | day
    time = (hour << 11) | (minute << 5) | (second // 2)
    return struct.pack("<HH", date, time)


MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def message(frm, to, subject, when, orig, dest, lines, attributes=0):
    year, month, day, hour, minute, second = when
    date_text = "%02d %s %02d  %02d:%02d:%02d" % (
        day, MONTHS[month - 1], year % 100, hour, minute, second)
    header = b"".join([
        fixed(frm, 36), fixed(to, 36), fixed(subject, 72), fixed(date_text, 20),
        struct.pack("<HHHHHH", 0, dest[1], orig[1], 0, orig[0], dest[0]),
        dos_stamp(*when), dos_stamp(*when),
        struct.pack("<HHH", 0, attributes, 0),
    ])
    assert len(header) == 190
    text = b"".join(line.encode("cp866") + b"\r" for line in lines)
    return header + text + b"\0"


HERE = (5020, 1)
MESSAGES = {
    # Addressed to the configured name, with an MSGID: answered.
    "1.msg": message("John Smith", "Tolkar", "Anybody home?", (2024, 3, 5, 10, 0, 0),
                     (5020, 2), HERE,
                     ["\x01MSGID: 2:5020/2 65e6f0a1", "\x01TZUTC: 0100",
                      "Hello Tolkar,", "", "is anybody there?", "", "John"]),
    # From an excluded sender ("@twit Spam*"): passed over without a word.
    "2.msg": message("Spam Robot", "Tolkar", "Cheap modems", (2024, 3, 5, 10, 5, 0),
                     (5020, 9), HERE,
                     ["\x01MSGID: 2:5020/9 65e6f1cd", "Buy now!"]),
    # Already answered by an earlier run: it carries the crash attribute.
    "3.msg": message("Mary Major", "Tolkar", "Old question", (2024, 3, 4, 9, 30, 0),
                     (5020, 3), HERE,
                     ["\x01MSGID: 2:5020/3 65e5463e", "\x01" "FLAGS CRA",
                      "Did you get this?"], attributes=CRASH),
    # Matches "@to Sysop*" but has no MSGID: marked, reported, not answered.
    "4.msg": message("Ivan Petrov", "Sysop Ivanov", "No kludges", (2024, 3, 5, 11, 0, 0),
                     (5020, 4), HERE,
                     ["A message written by a program that adds no MSGID."]),
    # For somebody else: not selected.
    "5.msg": message("Alice Cooper", "All", "Meeting", (2024, 3, 5, 12, 0, 0),
                     (5020, 5), HERE,
                     ["\x01MSGID: 2:5020/5 65e71c00", "See you all on Friday."]),
    # The name matches without regard to case; the sender is a point.
    "6.msg": message("Jean Paul Sartre", "TOLKAR", "L'existence", (2024, 3, 5, 13, 0, 0),
                     (5020, 6), HERE,
                     ["\x01MSGID: 2:5020/6.3 65e72a10", "\x01" "FMPT 3",
                      "Bonjour, machine."]),
}


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "examples/mail"
    os.makedirs(target, exist_ok=True)
    for name, data in MESSAGES.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
