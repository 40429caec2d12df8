#!/usr/bin/python3
"""Writes the small workbooks the import tests read, in every format the import reads.

Run from this folder: /usr/bin/python3 make_workbooks.py (xls needs Debian's python3-xlwt). The
xlsx, xlsb and ods files are written part by part here, so each holds exactly the cell kinds the
tests name: numbers, dates and times, booleans, errors, shared and inline strings, an empty row
and a second sheet.

Every "book" has a first sheet named 数据 whose data starts in column B:
  row 1: 3 (stored as a floating-point 3.0), 2.5, a text of spaces
  row 2: an empty text (a used cell that renders empty: the row is left out)
  row 3: TRUE, #DIV/0!, " 内联 " (an inline string in xlsx)
  row 4: the date 2024-01-15, the time 12:00, 2024-01-15 18:00
  row 5: "共享" (a shared string), 1E+20, 0.1
  row 6: -7, 12345678901234567890
  row 8: column C "末行"
and a second sheet 其他 with one cell. Every "empty_first" book has an empty first sheet 空表
followed by a sheet with data.
"""
import struct
import zipfile

BOOL, ERR, DATE, TIME, DATETIME = "bool", "err", "date", "time", "datetime"
ROWS = {
    1: {1: 3.0, 2: 2.5, 3: "   "},
    2: {1: ""},
    3: {1: (BOOL, True), 2: (ERR, "#DIV/0!"), 3: " 内联 "},
    4: {1: (DATE, 45306), 2: (TIME, 0.5), 3: (DATETIME, 45306.75)},
    5: {1: "共享", 2: 1e20, 3: 0.1},
    6: {1: -7, 2: 12345678901234567890.0},
    8: {2: "末行"},
}
OTHER = {1: {0: "第二张表"}}
ISO = {DATE: ("date", "date-value", "2024-01-15"), TIME: ("time", "time-value", "PT12H00M00S"),
       DATETIME: ("date", "date-value", "2024-01-15T18:00:00")}


def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def write_zip(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data)


CT = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"></Types>')
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFDOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def rels(ext, sheets):
    out = f'<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="{RELS_NS}">'
    for i, _ in enumerate(sheets):
        out += f'<Relationship Id="rId{i + 1}" Type="{OFFDOC}/worksheet" Target="worksheets/sheet{i + 1}.{ext}"/>'
    out += f'<Relationship Id="rId9" Type="{OFFDOC}/sharedStrings" Target="sharedStrings.{ext}"/>'
    return out + "</Relationships>"


# ---- xlsx ----

def xlsx(path, sheets):
    shared = []

    def sst(text):
        if text not in shared:
            shared.append(text)
        return shared.index(text)

    parts = [("[Content_Types].xml", CT)]
    wb = ('<?xml version="1.0" encoding="UTF-8"?>\n<workbook xmlns="http://schemas.openxmlformats.org/'
          f'spreadsheetml/2006/main" xmlns:r="{OFFDOC}"><sheets>')
    for i, (name, _) in enumerate(sheets):
        wb += f'<sheet name="{name}" sheetId="{i + 1}" r:id="rId{i + 1}"/>'
    parts.append(("xl/workbook.xml", wb + "</sheets></workbook>"))
    parts.append(("xl/_rels/workbook.xml.rels", rels("xml", sheets)))
    for i, (_, rows) in enumerate(sheets):
        x = ('<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/'
             'spreadsheetml/2006/main"><sheetData>')
        for r in sorted(rows):
            x += f'<row r="{r}">'
            for c in sorted(rows[r]):
                v = rows[r][c]
                ref = f"{col_name(c)}{r}"
                if isinstance(v, tuple) and v[0] == BOOL:
                    x += f'<c r="{ref}" t="b"><v>{int(v[1])}</v></c>'
                elif isinstance(v, tuple) and v[0] == ERR:
                    x += f'<c r="{ref}" t="e"><f>1/0</f><v>{v[1]}</v></c>'
                elif isinstance(v, tuple):
                    x += f'<c r="{ref}" s="1"><v>{v[1]}</v></c>'  # a date style: the serial stays
                elif isinstance(v, str) and v.startswith(" 内"):
                    x += f'<c r="{ref}" t="inlineStr"><is><r><t xml:space="preserve">{v[:2]}</t></r><r><t xml:space="preserve">{v[2:]}</t></r></is></c>'
                elif isinstance(v, str):
                    x += f'<c r="{ref}" t="s"><v>{sst(v)}</v></c>'
                else:
                    x += f'<c r="{ref}"><v>{v!r}</v></c>'
            x += "</row>"
        x += '<row r="30" spans="1:3"><c r="A30" s="1"/></row>'  # formatting only: not a used cell
        parts.append((f"xl/worksheets/sheet{i + 1}.xml", x + "</sheetData></worksheet>"))
    s = ('<?xml version="1.0" encoding="UTF-8"?>\n<sst xmlns="http://schemas.openxmlformats.org/'
         f'spreadsheetml/2006/main" count="{len(shared)}">')
    for t in shared:
        if t == "共享":  # runs and a phonetic hint: only the runs are the text
            s += '<si><r><t>共</t></r><r><t>享</t></r><rPh sb="0" eb="1"><t>きょう</t></rPh></si>'
        else:
            s += f'<si><t xml:space="preserve">{t}</t></si>'
    parts.append(("xl/sharedStrings.xml", s + "</sst>"))
    write_zip(path, parts)


# ---- xlsb ----

def rec(rtype, body=b""):
    out = bytearray()
    t = rtype
    while True:
        b = t & 0x7F
        t >>= 7
        out.append(b | (0x80 if t else 0))
        if not t:
            break
    n = len(body)
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            break
    return bytes(out) + body


def wide(s):
    data = s.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def xlsb(path, sheets):
    shared = []
    parts = [("[Content_Types].xml", CT)]
    wb = rec(0x83)  # begin book
    for i, (name, _) in enumerate(sheets):
        wb += rec(0x9C, struct.pack("<II", 0, i + 1) + wide(f"rId{i + 1}") + wide(name))
    wb += rec(0x84)
    parts.append(("xl/workbook.bin", wb))
    parts.append(("xl/_rels/workbook.bin.rels", rels("bin", sheets)))
    for i, (_, rows) in enumerate(sheets):
        x = rec(0x81) + rec(0x91)  # begin sheet, begin sheet data
        for r in sorted(rows):
            x += rec(0x00, struct.pack("<IIHHBB", r - 1, 0, 300, 0, 0, 0))
            for c in sorted(rows[r]):
                v = rows[r][c]
                head = struct.pack("<II", c, 0)
                if isinstance(v, tuple) and v[0] == BOOL:
                    x += rec(0x04, head + bytes([int(v[1])]))
                elif isinstance(v, tuple) and v[0] == ERR:
                    x += rec(0x0B, head + bytes([0x07]) + b"\0\0")  # a formula's error value
                elif isinstance(v, tuple) and float(v[1]).is_integer():
                    x += rec(0x02, head + struct.pack("<I", (int(v[1]) << 2) | 2))  # RK integer
                elif isinstance(v, tuple):
                    x += rec(0x05, head + struct.pack("<d", v[1]))
                elif isinstance(v, str) and v.startswith(" 内"):
                    x += rec(0x06, head + wide(v))
                elif isinstance(v, str):
                    if v not in shared:
                        shared.append(v)
                    x += rec(0x07, head + struct.pack("<I", shared.index(v)))
                elif isinstance(v, int):
                    x += rec(0x02, head + struct.pack("<i", (v << 2) | 2))
                elif v == 3.0:
                    x += rec(0x02, head + struct.pack("<I", (struct.unpack("<Q", struct.pack("<d", v))[0] >> 32) & ~3))
                else:
                    x += rec(0x05, head + struct.pack("<d", v))
        x += rec(0x92) + rec(0x82)
        parts.append((f"xl/worksheets/sheet{i + 1}.bin", x))
    s = rec(0x9F, struct.pack("<II", len(shared), len(shared)))
    for t in shared:
        s += rec(0x13, b"\0" + wide(t))
    parts.append(("xl/sharedStrings.bin", s + rec(0xA0)))
    write_zip(path, parts)


# ---- ods ----

ODS_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"')


def ods(path, sheets):
    x = f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content {ODS_NS}><office:body><office:spreadsheet>'
    for name, rows in sheets:
        x += f'<table:table table:name="{name}">'
        last = 0
        for r in sorted(rows):
            if r - last > 1:
                x += f'<table:table-row table:number-rows-repeated="{r - last - 1}"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>'
            last = r
            x += "<table:table-row>"
            lastc = -1
            for c in sorted(rows[r]):
                if c - lastc > 1:
                    x += f'<table:table-cell table:number-columns-repeated="{c - lastc - 1}"/>'
                lastc = c
                v = rows[r][c]
                if isinstance(v, tuple) and v[0] == BOOL:
                    x += f'<table:table-cell office:value-type="boolean" office:boolean-value="{str(v[1]).lower()}"><text:p>TRUE</text:p></table:table-cell>'
                elif isinstance(v, tuple) and v[0] == ERR:
                    x += ('<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" '
                          'calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>')
                elif isinstance(v, tuple):
                    kind, attr, iso = ISO[v[0]]
                    x += f'<table:table-cell office:value-type="{kind}" office:{attr}="{iso}"><text:p>{iso}</text:p></table:table-cell>'
                elif isinstance(v, str):
                    body = v.replace("   ", '<text:s text:c="3"/>')
                    note = '<office:annotation><text:p>批注不是内容</text:p></office:annotation>' if v == "共享" else ""
                    x += f'<table:table-cell office:value-type="string">{note}<text:p>{body}</text:p></table:table-cell>'
                else:
                    x += f'<table:table-cell office:value-type="float" office:value="{v!r}"><text:p>{v}</text:p></table:table-cell>'
            x += '<table:table-cell table:number-columns-repeated="1020"/></table:table-row>'
        x += '<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>'
        x += "</table:table>"
    x += "</office:spreadsheet></office:body></office:document-content>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", x)


# ---- xls ----

def xls(path, sheets):
    import datetime
    import xlwt
    wb = xlwt.Workbook(encoding="utf-8")
    date_style = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    time_style = xlwt.easyxf(num_format_str="hh:mm")
    datetime_style = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    for name, rows in sheets:
        ws = wb.add_sheet(name)
        for r in sorted(rows):
            for c in sorted(rows[r]):
                v = rows[r][c]
                if isinstance(v, tuple) and v[0] == BOOL:
                    ws.write(r - 1, c, v[1])
                elif isinstance(v, tuple) and v[0] == ERR:
                    ws.row(r - 1).set_cell_error(c, "#DIV/0!")
                elif isinstance(v, tuple) and v[0] == DATE:
                    ws.write(r - 1, c, datetime.date(2024, 1, 15), date_style)
                elif isinstance(v, tuple) and v[0] == TIME:
                    ws.write(r - 1, c, datetime.time(12, 0), time_style)
                elif isinstance(v, tuple):
                    ws.write(r - 1, c, datetime.datetime(2024, 1, 15, 18, 0), datetime_style)
                else:
                    ws.write(r - 1, c, v)
    wb.save(path)


BOOK = [("数据", ROWS), ("其他", OTHER)]
EMPTY_FIRST = [("空表", {}), ("其他", OTHER)]
for ext, writer in (("xlsx", xlsx), ("xlsb", xlsb), ("ods", ods), ("xls", xls)):
    writer(f"book.{ext}", BOOK)
    writer(f"empty_first.{ext}", EMPTY_FIRST)
