#!/usr/bin/env python3
"""Checks a `logvane report -o html` page against the JSON of the same report.

  report_page_check.py figures PAGE JSON   the page's numbers equal the JSON's
  report_page_check.py blank PNG           the screenshot is not one colour

The page is read with Python's own HTML parser, as a browser would read its
markup: figures are found by their data- attributes, names as the text the
parser decodes, so a name shown escaped reads back as the name itself.
"""
import json
import struct
import sys
import zlib
from html.parser import HTMLParser


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.figures = {}        # data-figure -> [text]
        self.categories = {}     # name -> count
        self.tops = {}           # key -> [(count, name)]
        self.missing = []        # what per row
        self.tags = []           # every start tag
        self._open = None        # (kind, key) of the element whose text is wanted
        self._text = ""
        self._top = None         # (key, count) of the tspan just closed: the name follows in its text

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        if "data-figure" in a:
            self._open, self._text = ("figure", a["data-figure"]), ""
        elif "data-category" in a:
            self._open, self._text = ("category", a["data-category"]), ""
        elif "data-top" in a:
            self._top = None
            self._open, self._text = ("top", (a["data-top"], int(a["data-events"]))), ""
        elif "data-missing" in a:
            self.missing.append(a["data-missing"])

    def handle_endtag(self, tag):
        if self._open is None:
            if tag == "text" and self._top is not None:
                key, count, name = self._top
                self.tops.setdefault(key, []).append((count, name.strip()))
                self._top = None
            return
        kind, key = self._open
        if kind == "figure":
            self.figures.setdefault(key, []).append(self._text)
        elif kind == "category":
            self.categories[key] = int(self._text)
        elif kind == "top":
            if int(self._text) != key[1]:
                fail(f"top {key[0]}: bar says {key[1]}, text {self._text}")
            self._top = (key[0], key[1], "")
        self._open = None

    def handle_data(self, data):
        if self._open is not None:
            self._text += data
        elif self._top is not None:
            key, count, name = self._top
            self._top = (key, count, name + data)


def fail(message):
    print("report_page_check: " + message, file=sys.stderr)
    sys.exit(1)


def shown(value):
    """A top value as the page shows it: a name, a word, a number, or none."""
    if "name" in value:
        return value["name"]
    return "none" if value["value"] is None else str(value["value"])


def check_figures(page_path, json_path):
    with open(json_path, encoding="utf-8") as f:
        report = json.loads(f.readline())
    page = Page()
    with open(page_path, encoding="utf-8") as f:
        page.feed(f.read())
    if "script" in page.tags:
        fail("the page holds a script element")
    if page.figures.get("events") != [str(report["events"])]:
        fail(f"events: page {page.figures.get('events')}, JSON {report['events']}")
    want = {c["name"]: c["events"] for c in report["categories"]}
    if page.categories != want:
        fail(f"categories: page {page.categories}, JSON {want}")
    for key, top in report["top"].items():
        names = [(v["events"], shown(v)) for v in top["values"]]
        if page.tops.get(key, []) != names:
            fail(f"top {key}: page {page.tops.get(key)}, JSON {names}")
    rows = [int(t) for t in page.figures.get("row-events", [])]
    if rows != [r["events"] for r in report["timeline"]]:
        fail(f"timeline: page {rows}, JSON {[r['events'] for r in report['timeline']]}")
    whats = [m.get("name", m["what"]) for m in report["missing"]]
    if page.missing != whats:
        fail(f"missing: page {page.missing}, JSON {whats}")
    print("page figures equal the JSON's")


def png_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is no PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[0], header[1], header[2], header[3]
    if depth != 8 or colour not in (2, 6):
        fail(f"{path}: PNG of depth {depth} colour type {colour} is not read here")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    pixels = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            a = row[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
        pixels.extend(tuple(row[x:x + 3]) for x in range(0, stride, channels * 4))  # every fourth pixel
    return width, height, pixels


def check_not_blank(path):
    width, height, pixels = png_pixels(path)
    background = max(set(pixels), key=pixels.count)
    drawn = sum(1 for p in pixels if p != background)
    colours = len(set(pixels))
    # Text, bars and the timeline: well over a hundredth of the page differs
    # from its background, in several colours (the series of the timeline).
    if drawn * 100 < len(pixels) or colours < 5:
        fail(f"{path} ({width}x{height}) looks blank: {drawn} of {len(pixels)} pixels drawn, {colours} colours")
    print(f"{path}: {width}x{height}, {drawn} of {len(pixels)} sampled pixels drawn, {colours} colours")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "figures":
        check_figures(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "blank":
        check_not_blank(sys.argv[2])
    else:
        fail("usage: report_page_check.py figures PAGE JSON | blank PNG")
