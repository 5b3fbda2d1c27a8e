#!/usr/bin/env python3
"""Reads a log item stream with the struct module alone and checks the sample item that
log_item_sample writes. Written from the layout, sharing nothing with the C++ codec."""
import os
import struct
import subprocess
import sys
import tempfile


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("stream ends inside a field")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]

    def raw(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("stream ends inside a field")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def string(self):
        count = self.take("<I")
        if count == 0:
            return ""
        raw = self.raw(count)
        assert raw[-2:] == b"\0\0", "string without terminator"
        return raw[:-2].decode("utf-16-le")

    FIXED = {16: "<b", 17: "<B", 2: "<h", 11: "<h", 18: "<H", 3: "<i", 4: "<f", 10: "<i", 19: "<I",
             22: "<i", 23: "<I", 5: "<d", 6: "<q", 7: "<d", 20: "<q", 21: "<Q"}

    def variant(self):
        vt = self.take("<H")
        if vt in self.FIXED:
            return vt, self.take(self.FIXED[vt])
        if vt in (9, 13):
            return vt, self.raw(16)
        return vt, self.string()  # VT_BSTR, or any other type as its text


def decode(data):
    r = Reader(data)
    item = {"version": r.take("<I")}
    for name in ("location", "provider", "msgtext", "username", "helpfile"):
        item[name] = r.string()
    item["datetime"] = r.take("<d")
    item["severity"], item["audience"], item["verbosity"], item["helpcontext"] = r.take("<IIiI")
    item["guid"] = r.raw(16)
    item["resid"] = r.take("<i")
    item["args"] = [r.variant() for _ in range(r.take("<I"))]
    child = r.raw(r.take("<I"))
    item["child"] = decode(child) if child else None
    item["extended"] = [(r.string(), r.take("<I"), r.variant()) for _ in range(r.take("<I"))]
    item["userdescription"] = r.variant() if item["version"] == 2 else None
    assert r.pos == len(data), "bytes after the item"
    return item


def main():
    with tempfile.TemporaryDirectory() as root:
        data = subprocess.run([sys.argv[1]], check=True, capture_output=True,
                              env=dict(os.environ, KELVANE_ROOT=root)).stdout
    item = decode(data)
    expected = {
        "version": 2, "location": "Line \u00e9", "provider": "Mixer", "msgtext": "", "username": "op1",
        "helpfile": "", "datetime": 45000.5, "severity": 2, "audience": 12, "verbosity": -3,
        "helpcontext": 42, "guid": bytes(16), "resid": 123,
        "args": [(8, "abc"), (2, -2), (5, 1.25), (0, "")],
        "extended": [("batchid", 3, (3, 77))], "userdescription": (8, "Operator One"),
    }
    for key, value in expected.items():
        assert item[key] == value, f"{key}: {item[key]!r} != {value!r}"
    child = item["child"]
    assert (child["msgtext"], child["username"], child["datetime"], child["resid"]) == ("child", "svc", 2.5, -1), child
    assert child["child"] is None and child["userdescription"] == (0, "")
    print("decoded", len(data), "bytes")


if __name__ == "__main__":
    main()
