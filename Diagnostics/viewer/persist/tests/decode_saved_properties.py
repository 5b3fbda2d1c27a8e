#!/usr/bin/env python3
"""Reads the viewer control's saved property stream with the struct module alone, written
from the stream layout and sharing nothing with the C++ codec. Checks the two golden
streams and the stream that saved_properties_sample writes (field groups selected).

usage: decode_saved_properties.py GOLDEN_DIR SAMPLE_PROGRAM"""
import os
import struct
import subprocess
import sys
import tempfile

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_BSTR, VT_DISPATCH, VT_BOOL, VT_UNKNOWN = 0, 1, 2, 3, 8, 9, 11, 13
RAW = {16: "b", 17: "B", 2: "h", 11: "H", 18: "H", 3: "i", 4: "f", 10: "I", 19: "I", 22: "i", 23: "I",
       5: "d", 6: "q", 7: "d", 20: "q", 21: "Q"}
STD_FONT = bytes.fromhex("0352E30B918FCE119DE300AA004BB851")
MAP = ["array", "Filter", "ConnectionString", "InitialMessagePosition", "DetailViewVisible",
       "DetailViewHeight", "MessagePreviewVisible", "LayoutLocked", "DefaultPrinterFont",
       "array", "array", "array", "array", "array"]
ARRAYS = ["_columns", "_groups", "_events", "_selectgroups", "_persistgroupxml", "_persistenumxml"]


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("stream ends inside a field at %d" % self.pos)
        value = struct.unpack_from(fmt, self.data, self.pos)[0]
        self.pos += size
        return value

    def raw(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("stream ends inside a field at %d" % self.pos)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def bstr(self):
        n = self.take("<I")
        if n == 0:
            return None
        text = self.raw(n)
        if n % 2 or text[-2:] != b"\0\0":
            raise ValueError("string without its terminator")
        return text[:-2].decode("utf-16-le")

    def font(self):
        version, charset, flags, weight, size, length = struct.unpack("<BHBhIB", self.raw(11))
        if version != 1:
            raise ValueError("font version %d" % version)
        return {"name": self.raw(length).decode("utf-8"), "size": size, "weight": weight, "flags": flags}

    def variant(self):
        vt = self.take("<H")
        if vt in RAW:
            return vt, self.take("<" + RAW[vt])
        if vt in (VT_DISPATCH, VT_UNKNOWN):
            clsid = self.raw(16)
            if clsid == bytes(16):
                return vt, None
            if clsid != STD_FONT:
                raise ValueError("object of class %s" % clsid.hex())
            return vt, self.font()
        return vt, self.bstr()

    def array(self):
        dims = self.take("<I")
        counts = [self.take("<I") for _ in range(dims)]
        total = 1
        for c in counts:
            total *= c
        return counts, [self.variant() for _ in range(total)]


def decode(data):
    r = Reader(data)
    out = {"version": r.take("<I")}
    arrays = iter(ARRAYS)
    for entry in MAP:
        if entry == "array":
            out[next(arrays)] = r.array()
        else:
            out[entry] = r.variant()
    if r.pos != len(data):
        raise ValueError("%d bytes after the last entry" % (len(data) - r.pos))
    return out


def golden(path):
    data = bytearray()
    with open(path) as f:
        for line in f:
            data += bytes.fromhex(line.split("#")[0])
    return bytes(data)


def columns(decoded):
    counts, elements = decoded["_columns"]
    assert counts[0] == 4, counts
    return [tuple(elements[4 * c:4 * c + 4]) for c in range(counts[1])]


def check_base(cols):
    for c in range(10):
        header, visible, position, width = cols[c]
        assert header == (VT_I4, c), (c, header)
        assert visible == (VT_I2, 0 if c in (7, 8) else -1), (c, visible)
        # the time column (3) is at least as wide as a whole time in the default font
        assert width == (VT_I4, 110) or (c == 3 and width[0] == VT_I4 and width[1] > 110), (c, width)
    assert sorted(p for _, _, (_, p), _ in cols) == list(range(len(cols)))


def check_empty_lists(d):
    assert d["_groups"] == ([2, 0], []) and d["_events"] == ([2, 0], [])
    assert d["_selectgroups"] == ([1], [(VT_EMPTY, "")])
    assert d["_persistgroupxml"] == ([0, 0, 0], []) and d["_persistenumxml"] == ([0, 0, 0], [])


def check_shown(d):
    assert d["version"] == 0x0710
    cols = columns(d)
    assert len(cols) == 10
    check_base(cols)
    assert d["Filter"] == (VT_BSTR, "") and d["ConnectionString"] == (VT_BSTR, "")
    assert d["InitialMessagePosition"] == (VT_I4, 0)
    assert d["DetailViewVisible"] == (VT_BOOL, 0xFFFF) and d["DetailViewHeight"] == (VT_I2, 33)
    assert d["MessagePreviewVisible"] == (VT_BOOL, 0xFFFF) and d["LayoutLocked"] == (VT_BOOL, 0)
    assert d["DefaultPrinterFont"] == (VT_DISPATCH, {"name": "times new roman", "size": 80000, "weight": 400,
                                                     "flags": 0})
    check_empty_lists(d)


def check_customised(d):
    cols = columns(d)
    assert len(cols) == 11
    assert [p for _, _, (_, p), _ in cols] == [0, 1, 2, 6, 3, 4, 5, 7, 8, 9, 10]
    assert cols[10] == ((VT_BSTR, "Note"), (VT_I2, -1), (VT_I4, 10), (VT_I4, 80))
    assert d["Filter"] == (VT_BSTR, "severity = 1 \u00c4")
    assert d["ConnectionString"] == (VT_BSTR, "<SourceControl/>")
    assert d["InitialMessagePosition"] == (VT_I4, 1)
    assert d["DetailViewVisible"] == (VT_BOOL, 0) and d["DetailViewHeight"] == (VT_I2, 50)
    assert d["MessagePreviewVisible"] == (VT_BOOL, 0) and d["LayoutLocked"] == (VT_BOOL, 0xFFFF)
    font = d["DefaultPrinterFont"][1]
    assert font["name"] == "Courier" and font["size"] == 120000 and font["weight"] == 700, font
    check_empty_lists(d)


def check_sample(d):
    cols = columns(d)
    check_base(cols)
    # Tanks' fields follow Pumps' three in the table: their columns are headed 13 to 16.
    extended = cols[10:]
    assert [h for (h, _, _, _) in extended] == [(VT_I4, 13 + k) for k in range(len(extended))], extended
    assert all(v == (VT_I2, 0) for (_, v, _, _) in extended)
    assert extended[0][3] == (VT_I4, 60)  # level's width
    assert d["Filter"] == (VT_BSTR, 'provider = "ZMT-1"')
    assert d["_selectgroups"] == ([1], [(VT_BSTR, "SIM-1 Tanks")]), d["_selectgroups"]
    counts, elements = d["_persistgroupxml"]
    assert len(counts) == 3 and counts[2] == 10, counts
    groups, fields = counts[0], counts[1]
    names = {elements[g + groups * f][1] for g in range(groups) for f in range(fields)}
    assert {"level", "pump_state", "flow"} <= names, names
    map_counts, _ = d["_persistenumxml"]
    assert len(map_counts) == 3 and map_counts[2] == 4, map_counts


def main():
    golden_dir, sample = sys.argv[1], sys.argv[2]
    check_shown(decode(golden(os.path.join(golden_dir, "shown-control.hex"))))
    check_customised(decode(golden(os.path.join(golden_dir, "customised-control.hex"))))
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "saved.bin")
        subprocess.run([sample, out], check=True)
        with open(out, "rb") as f:
            check_sample(decode(f.read()))
    # A stream cut short is not taken.
    try:
        decode(golden(os.path.join(golden_dir, "shown-control.hex"))[:-1])
    except ValueError:
        pass
    else:
        raise AssertionError("a short stream was decoded")
    print("saved property streams decoded")


if __name__ == "__main__":
    main()
