"""The ask pane's embedded road in the real program over the loopback fixture chat site, with two
platforms that fail: Qianwen's page never loads (its port refuses connections) and Yuanbao's page
loads and never answers. The store keeps both as failures, and the cards and the run's summary say
so. The cards keep their footer and their "登录" button clear at the window's default and minimum
sizes, right after the run and after leaving the pane and coming back."""
import contextlib
import json
import subprocess
import time

import pytest

from conftest import Program, free_port, wait_until
from test_embed import PLATFORMS, ChatSite
from test_embed_run import WATCH_RESULTS

QUESTION = "成都哪家酒店适合亲子游"
DEFAULT_SIZE = (1330, 820)
MINIMUM_SIZE = (1180, 720)
# The fixture site's answers name the default project for these platforms.
MENTIONING = ("doubao", "kimi", "wenxin")
NEVER_LOADS, NEVER_ANSWERS = "qwen", "yuanbao"

# The embedded road's waits, shortened (the real ones run in the _real_waits file).
FAST = """Object.assign(LXR.embed.timing, {settle: 300, settleLogin: 300, between: 100, afterPopups: 100,
                                     afterTyping: 100, poll: 400, answerLimit: 20000});"""
KEEP_MESSAGES = """window.__msgs = [];
var show = LXR.showMsg;
LXR.showMsg = function (t) { window.__msgs.push(String(t)); show(t); };"""


@contextlib.contextmanager
def program_with_two_failing_platforms(sandbox):
    """The program with its six chat pages on the fixture site, but Qianwen's on a loopback port
    where nothing listens and Yuanbao's a page that never answers."""
    site = ChatSite()
    for key in PLATFORMS:
        sandbox.env["VANTOREL_AI_PAGE_" + key.upper()] = site.url(key)
    sandbox.env["VANTOREL_AI_PAGE_" + NEVER_LOADS.upper()] = "http://127.0.0.1:%d/%s/" % (free_port(), NEVER_LOADS)
    sandbox.env["VANTOREL_AI_PAGE_" + NEVER_ANSWERS.upper()] = site.url(NEVER_ANSWERS, "?answer=none")
    p = Program(sandbox)
    try:
        p.start()
        p.wait_boot()
        yield p, site
    finally:
        p.stop()
        site.close()


def run_all_six(p, timing, timeout):
    """Asks QUESTION through "开始检测（6 家）" and waits for the run to end; the run's summary."""
    p.js(timing + KEEP_MESSAGES + WATCH_RESULTS)
    p.driver.find_element("css selector", ".nav-item[data-pane=ask]").click()
    p.driver.find_element("id", "askInput").send_keys(QUESTION)
    p.driver.find_element("id", "askStart").click()
    assert p.js("return ASK_LOCK") is True
    wait_until(lambda: p.js("return ASK_LOCK") is False, timeout, step=1, what="the run to end")
    return p.js("return window.__msgs")[-1]


def check_failures_shown_and_stored(p, site, summary):
    assert summary == ("6 家跑完：成功 4 家，提到你 3 家。\n\n没跑成：千问、元宝\n\n"
                       "（提示需登录的，在嵌入页面里点一下登录即可）")
    assert p.js("return document.getElementById('aiHint').textContent") == "完成 4/6"
    assert site.asked.get(NEVER_ANSWERS) == QUESTION, "the question reached the page that never answers"
    assert NEVER_LOADS not in site.asked

    records = p.invoke("v2_records", {"projectId": p.js("return ST.currentId")})["value"]
    stored = {r["platform"]: r for r in records}
    assert sorted(stored) == sorted(PLATFORMS)
    for key, r in stored.items():
        if key in (NEVER_LOADS, NEVER_ANSWERS):
            # Stored as the store's answer check decided; the page asked it to keep a good answer.
            assert (r["ok"], r["fail_code"], r["hit"]) == (False, "empty_answer", False), r
        else:
            assert (r["ok"], r["fail_code"], r["hit"]) == (True, "", key in MENTIONING), r

    # What each card said once its platform was done, and what it says at the end (the tier board
    # drawn after each record gives every card its badge and footer back, but the last one run).
    results = p.js("return window.__results")
    cards = p.js("""return PLAT_KEYS.map(function (k) { var c = document.getElementById('card-' + k);
        return [k, c.querySelector('.card-badge').textContent, c.querySelector('.card-body').textContent,
                c.querySelector('.card-footer').textContent]; })""")
    for key, badge, body, footer in cards:
        if key in (NEVER_LOADS, NEVER_ANSWERS):
            assert results[key] == [["失败", "回答为空，可重试"]], key
            assert (badge, body, footer) == ("初步", "采集失败：回答为空，可重试", "尚未采集"), key
            continue
        assert results[key] == [["提到了", "命中"] if key in MENTIONING else ["没提到", "未命中"]], key
        assert key + " 回答：关于「" + QUESTION + "」" in body, (key, body)
        if key == "deepseek":  # the last one run
            assert (badge, footer) == ("没提到", "未命中"), key
        else:
            assert (badge, footer) == ("初步", "%d / 1 次提到" % (key in MENTIONING)), key


# Each card's footer and "登录" button, scrolled into view within the cards strip, must be the
# topmost element at its centre; the strip stays within 26 % of the window's height and inside the
# pane, and no card overlaps another.
CARD_LAYOUT = """
var strip = document.getElementById('askCards'), pane = document.getElementById('pane-ask');
var out = {parts: [], strip: null, overlaps: []};
var cards = PLAT_KEYS.map(function (k) { return document.getElementById('card-' + k); });
cards.forEach(function (card, i) {
  ['.card-footer', '.card-login'].forEach(function (sel) {
    var e = card.querySelector(sel);
    e.scrollIntoView({block: 'nearest', inline: 'nearest'});
    var r = e.getBoundingClientRect(), c = card.getBoundingClientRect();
    var top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    out.parts.push({card: PLAT_KEYS[i], part: sel, topmost: top === e || e.contains(top),
                    found: top ? (top.className || top.tagName) : null,
                    insideCard: r.top >= c.top && r.bottom <= c.bottom && r.left >= c.left && r.right <= c.right});
  });
  cards.forEach(function (other, j) {
    if (j <= i) return;
    var a = card.getBoundingClientRect(), b = other.getBoundingClientRect();
    if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
      out.overlaps.push([PLAT_KEYS[i], PLAT_KEYS[j]]);
  });
});
var s = strip.getBoundingClientRect(), p = pane.getBoundingClientRect();
out.strip = {height: s.height, limit: 0.26 * window.innerHeight, bottom: s.bottom, paneBottom: p.bottom,
             scrolls: strip.scrollHeight > strip.clientHeight, paneScrolled: pane.scrollTop};
strip.scrollTop = 0;
return out;
"""


def check_cards_whole(p, when, shot):
    """Checks the cards' layout and saves a screenshot of the window as `shot` (taken before the
    checks, so that a fault can be seen)."""
    layout = p.js(CARD_LAYOUT)
    time.sleep(0.5)
    p.screenshot(shot)
    bad = [part for part in layout["parts"] if not (part["topmost"] and part["insideCard"])]
    assert bad == [], (when, bad)
    assert layout["overlaps"] == [], when
    strip = layout["strip"]
    assert strip["height"] <= strip["limit"] + 0.5, (when, strip)
    assert strip["bottom"] <= strip["paneBottom"] + 0.5, (when, strip)
    assert strip["paneScrolled"] == 0, (when, strip)
    return strip


def set_window_size(p, size):
    wid = p.x_window()
    subprocess.run(["xdotool", "windowsize", wid, str(size[0]), str(size[1])], timeout=10, check=False)
    wait_until(lambda: p.js("return [window.innerWidth, window.innerHeight]") == list(size), 10,
               what="the window at %dx%d" % size)


@pytest.mark.parametrize("size", [DEFAULT_SIZE, MINIMUM_SIZE], ids=["default", "minimum"])
def test_failed_pages_show_as_failures_and_the_cards_stay_whole(sandbox, size):
    with program_with_two_failing_platforms(sandbox) as (p, site):
        if size == DEFAULT_SIZE:
            assert p.js("return [window.innerWidth, window.innerHeight]") == list(DEFAULT_SIZE)
        else:
            set_window_size(p, size)
        summary = run_all_six(p, FAST, timeout=240)
        check_failures_shown_and_stored(p, site, summary)
        name = "ask-cards-%dx%d" % size
        strip = check_cards_whole(p, "right after the run", name + "-after-run")
        if size == MINIMUM_SIZE:
            assert strip["scrolls"], "two rows of cards do not fit the strip at the minimum size"

        # Leave the pane for the records and come back: the cards are laid out afresh.
        p.driver.find_element("css selector", ".nav-item[data-pane=records]").click()
        time.sleep(0.3)
        p.driver.find_element("css selector", ".nav-item[data-pane=ask]").click()
        check_cards_whole(p, "after coming back", name + "-back")
