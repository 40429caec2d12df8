#!/usr/bin/python3
"""The peer of read_file_bench: the first sheet of an xlsx read with Python's standard zipfile and
XML parsing into the same tab-separated lines (shared strings, numbers, booleans), timed."""
import sys
import time
import zipfile
import xml.etree.ElementTree as ET

NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def read(path):
    with zipfile.ZipFile(path) as z:
        shared = ["".join(t.text or "" for t in si.iter(NS + "t")) for si in ET.fromstring(z.read("xl/sharedStrings.xml"))]
        root = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    lines = []
    for row in root.iter(NS + "row"):
        cells = []
        for c in row.iter(NS + "c"):
            v = c.find(NS + "v")
            t = c.get("t", "n")
            if v is None:
                cells.append("")
            elif t == "s":
                cells.append(shared[int(v.text)].strip())
            elif t == "b":
                cells.append("true" if v.text != "0" else "false")
            else:
                f = float(v.text)
                cells.append(str(int(f)) if f.is_integer() else repr(f))
        if any(cells):
            lines.append("\t".join(cells))
    return "\n".join(lines[:2000]) + "\n"


times = []
for _ in range(11):
    t0 = time.perf_counter()
    text = read(sys.argv[1])
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
print(f"python zipfile + ElementTree   {times[5]:8.2f} ms   ({text.count(chr(10))} rows)")
