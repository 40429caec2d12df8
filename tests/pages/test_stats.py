"""The page's sample statistics (brand-mention test, Wilson interval, sample tiers, region label)
as tables, run in the real WebKitGTK engine on the built main page (MiniBrowser, no native side)."""
import pytest

from conftest import Preview


def call(p, fn, *args):
    return p.js("return LXR.stats[arguments[0]].apply(null, arguments[1])", fn, list(args))


# (answer, brand, aliases, mentioned)
BRAND_CASES = [
    ("成都亲子游推荐Ｔａｌｖｅｒｎ酒店", "Talvern", None, True),            # full-width letters
    ("推荐 TALVERN 酒店", "talvern", None, True),                        # case
    ("推荐Tal vern\u3000酒店", "Talvern", None, True),                   # blanks inside (ideographic too)
    ("推荐talvern酒店", "Tal Vern", None, True),                         # blanks inside the brand
    ("推荐Talvarn酒店", "Talvern", None, True),                          # 7 letters, one replaced
    ("锦江宾官很适合亲子", "锦江宾馆", None, True),                       # 4 characters, one replaced
    ("锦江官很好", "锦江馆", None, False),                               # 3 characters, one replaced
    ("abd hotel", "abc", None, False),
    ("推荐Talvrn酒店", "Talvern", None, False),                          # one missing in mid-text
    ("最后推荐Talver", "Talvern", None, True),                           # one missing at the text's end
    ("推荐Talvxern酒店", "Talvern", None, False),                        # one inserted
    ("推荐𠮷野屋", "𠮷野家", None, True),                                # 3 characters but 4 UTF-16 units
    ("任何回答", "", None, False),                                       # empty brand
    ("任何回答", "", ["任何"], False),
    ("", "Talvern", None, False),                                        # empty answer
    ("推荐山城酒店", "Talvern", ["", "  ", "山城"], True),                # an alias; blank ones dropped
    ("推荐山城酒店", "   ", None, False),                                # only a blank brand
    ("推荐山城酒店", "Talvern", "山城", False),                          # aliases that are not a list
]

# (text, pattern, max difference, found)
FUZZY_CASES = [
    ("xxabcdyy", "abzd", 1, True),
    ("xxabcd", "abce", 1, True),
    ("xxabc", "abcd", 1, True),      # the last pieces run short
    ("xxabcd", "azzd", 1, False),
    ("xxabcd", "azzd", 2, True),
    ("", "abcd", 1, False),
]

# (a, b, distance)
DISTANCE_CASES = [
    ("kitten", "sitting", 3),
    ("abc", "abc", 0),
    ("", "ab", 2),
    ("abc", "abcdef", 99),
    ("flaw", "lawn", 2),
    ("锦江宾馆", "锦江宾官", 1),
]

# (p, n, lo %, hi %)
WILSON_CASES = [
    (0.5, 10, 24, 76),
    (1, 2, 34, 100),
    (0, 3, 0, 56),
    (0, 0, 0, 100),
]

# (n, label, style, figures, note)
TIER_CASES = [
    (0, "初步", "seed", False, "再采 2 条出参考值"),
    (1, "初步", "seed", False, "再采 1 条出参考值"),
    (2, "样本偏少", "thin", True, "再采 8 条出正式结论"),
    (9, "样本偏少", "thin", True, "再采 1 条出正式结论"),
    (10, "正式", "full", True, ""),
    (250, "正式", "full", True, ""),
]


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    p = Preview(tmp_path_factory.mktemp("stats"))
    p.open()
    yield p
    p.close()


def test_the_brand_mention_test(page):
    got = [call(page, "isHit", a, b, al) for a, b, al, _ in BRAND_CASES]
    assert got == [c[3] for c in BRAND_CASES], list(zip(BRAND_CASES, got))


def test_fuzzy_search_and_edit_distance(page):
    got = [call(page, "fuzzyContains", t, pat, d) for t, pat, d, _ in FUZZY_CASES]
    assert got == [c[3] for c in FUZZY_CASES], list(zip(FUZZY_CASES, got))
    got = [call(page, "editDistance", a, b) for a, b, _ in DISTANCE_CASES]
    assert got == [c[2] for c in DISTANCE_CASES]


def test_wilson_interval_and_tiers(page):
    got = [page.js("var w = LXR.stats.wilson(arguments[0], arguments[1]);"
                   "return [Math.round(w.lo * 100), Math.round(w.hi * 100)];", p, n) for p, n, _, _ in WILSON_CASES]
    assert got == [[c[2], c[3]] for c in WILSON_CASES]
    got = [call(page, "tierOf", n) for n, *_ in TIER_CASES]
    assert got == [{"label": l, "style": s, "figures": f, "note": note} for _, l, s, f, note in TIER_CASES]


def test_statistics_of_a_question_on_a_platform(page):
    records = ([{"question": "q", "platform": "kimi", "hit": False, "ok": False}] * 5
               + [{"question": "q", "platform": "qwen", "hit": True}] * 3          # ok absent: a success
               + [{"question": "q", "platform": "qwen", "hit": False, "ok": True}]
               + [{"question": "q", "platform": "qwen", "hit": False, "ok": False}]
               + [{"question": "q ", "platform": "qwen", "hit": True}])            # another question
    kimi = call(page, "statOf", "q", "kimi", records)
    assert (kimi["n"], kimi["hit"], kimi["p"], kimi["failed"], kimi["total"], kimi["tier"]["label"]) == \
        (0, 0, 0, 5, 5, "初步")
    assert (kimi["lo"], kimi["hi"]) == (0, 1)
    qwen = call(page, "statOf", "q", "qwen", records)
    assert (qwen["n"], qwen["hit"], qwen["p"], qwen["failed"], qwen["total"], qwen["tier"]["label"]) == \
        (4, 3, 0.75, 1, 5, "样本偏少")
    # Without a list: the loaded records of the page.
    page.js("ST.records = arguments[0];", records)
    assert call(page, "statOf", "q", "qwen")["n"] == 4
    page.js("ST.records = [];")


@pytest.mark.parametrize("zone,label", [("Asia/Shanghai", "中国·东八区"), ("Asia/Urumqi", "中国·东六区"),
                                        ("Europe/Berlin", "Europe/Berlin")])
def test_region_label_by_time_zone(tmp_path, monkeypatch, zone, label):
    monkeypatch.setenv("TZ", zone)   # the engine (and its ICU) takes the zone from its environment
    p = Preview(tmp_path / "tz")
    try:
        p.open()
        assert p.js("return Intl.DateTimeFormat().resolvedOptions().timeZone") == zone
        assert p.js("return LXR.stats.getNetworkRegion()") == label
    finally:
        p.close()
