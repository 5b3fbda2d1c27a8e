#!/usr/bin/env python3
"""Reads a buffer file with two readers of their own, dbfread and dbview, and prints the
header figures and each record's fields joined by "|" (floats with nine decimals), one
line per record and reader."""
import subprocess
import sys

import dbfread

FLOATS = (3, 4)


def line(reader, values):
    out = []
    for i, v in enumerate(values):
        out.append("%.9f" % float(v) if i in FLOATS else str(v).strip())
    return reader + " " + "|".join(out)


def main(path):
    table = dbfread.DBF(path, encoding="utf-8", char_decode_errors="strict")
    print("dbfread header %d record %d count %d" % (table.header.headerlen, table.header.recordlen, table.header.numrecords))
    for record in table:
        print(line("dbfread", list(record.values())))

    info = subprocess.run(["dbview", "-i", "-o", path], check=True, capture_output=True).stdout.decode()
    fields = {}
    for row in info.splitlines():
        if ":" in row:
            key, value = row.split(":", 1)
            fields[key.strip()] = value.strip()
    count = int(fields["Number of recs"])
    header = int(fields["Header length"])
    record = int(fields["Record length"])
    print("dbview header %d record %d count %d" % (header, record, count))
    rows = subprocess.run(["dbview", "-b", "-t", "-d", "\x01", path], check=True, capture_output=True).stdout.decode()
    for row in rows.splitlines():
        print(line("dbview", row.rstrip("\x01").split("\x01")))


if __name__ == "__main__":
    main(sys.argv[1])
