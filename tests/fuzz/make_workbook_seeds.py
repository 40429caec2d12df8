#!/usr/bin/python3
"""Writes the seeds of the workbook fuzz targets from the workbooks the import tests read.

Run from the repository's root: python3 tests/fuzz/make_workbook_seeds.py. Each target gets the
whole files (first byte 0) and their parts packed as fuzz_support_zip.h reads them (first byte 1:
stored, 3: deflated); the parts the readers ignore are left out.
"""
import os
import zipfile

BOOKS = "tests/store/workbooks"
CORPUS = "tests/fuzz/corpus"
SKIP = ("[Content_Types].xml", "mimetype")


def packed(path):
    out = b""
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.filename in SKIP or info.filename.endswith("sheet2.xml") or info.filename.endswith("sheet2.bin"):
                continue
            out += b"#=#" + info.filename.encode() + b"\n" + z.read(info)
    return out


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for kind in ("xlsx", "ods", "xlsb"):
        for book in ("book", "empty_first"):
            path = os.path.join(BOOKS, f"{book}.{kind}")
            with open(path, "rb") as f:
                write(f"fuzz_{kind}", f"{book}.{kind}", b"\x00" + f.read())
            write(f"fuzz_{kind}", f"{book}.parts", b"\x01" + packed(path))
    for book in ("book", "empty_first"):
        with open(os.path.join(BOOKS, f"{book}.xls"), "rb") as f:
            write("fuzz_xls", f"{book}.xls", f.read())
    # The zip reader: a whole archive with the names to read, and packed parts within two budgets.
    with open(os.path.join(BOOKS, "book.xlsx"), "rb") as f:
        write("fuzz_zip", "archive", b"\x00\x1b" + b"xl/workbook.xml|xl/sharedStrings.xml|none\n" + f.read())
    with open(os.path.join(BOOKS, "book.ods"), "rb") as f:
        write("fuzz_zip", "archive_cut", b"\x02\x0a" + b"content.xml|mimetype\n" + f.read())
    write("fuzz_zip", "parts", b"\x03\x0c" + packed(os.path.join(BOOKS, "book.xlsx")))


main()
