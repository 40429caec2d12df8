"""The embedded AI page in the real program: a loopback fixture chat site in the child web view over
the main page, driven through the ten ai_embed_* commands and through the ask pane's embedded road."""
import http.server
import json
import pathlib
import subprocess
import threading
import time
import urllib.parse

import pytest

from conftest import Program, wait_until

SITE = pathlib.Path(__file__).resolve().parent / "embed_site"
PLATFORMS = ["doubao", "qwen", "deepseek", "yuanbao", "wenxin", "kimi"]


class ChatSite:
    """The fixture chat site on loopback: /<platform>/ serves chat.html; questions posted to
    /asked/<platform> are kept."""

    def __init__(self):
        site = self
        self.asked = {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = (SITE / "chat.html").read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                n = int(self.headers.get("Content-Length") or 0)
                site.asked[self.path.rsplit("/", 1)[-1]] = self.rfile.read(n).decode("utf-8")
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def url(self, platform, query=""):
        return "%s/%s/%s" % (self.base, platform, query)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def site():
    s = ChatSite()
    yield s
    s.close()


@pytest.fixture
def embed_program(sandbox, site):
    """The program with the six chat pages pointed at the fixture site."""
    for key in PLATFORMS:
        query = "?input=editable" if key == "kimi" else ""
        sandbox.env["VANTOREL_AI_PAGE_" + key.upper()] = site.url(key, query)
    p = Program(sandbox)
    try:
        p.start()
        p.wait_boot()
        yield p
    finally:
        p.stop()


def ok(reply):
    assert reply.get("ok"), reply
    return reply.get("value")


def page_value(p, script, var="__RET__"):
    """Runs `script` (a function body) in the embedded page and reads its JSON result back."""
    ok(p.invoke("ai_embed_eval_ret", {"script": script, "retVar": var}))
    return ok(p.invoke("ai_embed_read", {"varName": var}))


def pixel(path, x, y):
    out = subprocess.run(["convert", str(path), "-format", "%[pixel:p{" + str(x) + "," + str(y) + "}]", "info:-"],
                         capture_output=True, text=True, timeout=30).stdout
    nums = [float(v) for v in out[out.index("(") + 1:out.index(")")].replace("%", "").split(",")[:3]]
    if "%" in out:
        nums = [v * 2.55 for v in nums]
    return nums


def is_site_green(rgb):
    r, g, b = rgb
    return g > r + 40 and g > b + 20


def child_covers(p, name, inside, outside):
    """Screenshot of the window: the fixture page's green shows at every point of `inside` and at
    none of `outside`."""
    shot = p.screenshot(name)
    return all(is_site_green(pixel(shot, x, y)) for x, y in inside) and \
        not any(is_site_green(pixel(shot, x, y)) for x, y in outside)


def test_commands_drive_a_chat_page_in_the_child_view(embed_program, site):
    p = embed_program
    p.driver.find_element("css selector", ".nav-item[data-pane=ask]").click()
    assert p.invoke("ai_embed_read", {"varName": "__RET__"}) == {"ok": False, "error": "嵌入页面还没打开"}
    assert p.invoke("ai_embed_open", {"key": "doubao", "url": "file:///etc/passwd", "x": 0, "y": 96, "w": 10,
                                      "h": 10}) == {"ok": False, "error": "地址格式不对"}

    ok(p.invoke("ai_embed_open", {"key": "doubao", "url": site.url("doubao"), "x": 300, "y": 200, "w": 400, "h": 300}))
    wait_until(lambda: page_value(p, "return document.readyState;") == '"complete"', 15, what="the chat page")

    # Type a Chinese question, press Enter, read the answer back through the address fragment.
    question = "成都哪家酒店适合亲子游？100% 真实 + #标签"
    typed = page_value(p, "var t = document.querySelector('textarea'); var set = Object.getOwnPropertyDescriptor("
                          "HTMLTextAreaElement.prototype, 'value').set; set.call(t, " + json.dumps(question) + ");"
                          "t.dispatchEvent(new Event('input', {bubbles: true})); return 'ta';", "__TYPE__")
    assert typed == '"ta"'
    page_value(p, "var t = document.querySelector('textarea'); ['keydown','keypress','keyup'].forEach(function (k) {"
                  "t.dispatchEvent(new KeyboardEvent(k, {key: 'Enter', code: 'Enter', keyCode: 13, which: 13,"
                  " bubbles: true})); }); return 'sent';", "__SEND__")
    wait_until(lambda: site.asked.get("doubao") == question, 10, what="the question to arrive")
    answer = wait_until(lambda: (lambda v: v if "来源" in v else None)(
        json.loads(page_value(p, "return document.getElementById('answer').innerText;", "__ANS__"))), 10,
        what="the answer")
    assert answer.startswith("doubao 回答：关于「" + question + "」")
    # A script that throws leaves its error text in the variable.
    assert page_value(p, "throw new Error('坏了');").startswith("ERR:")
    assert page_value(p, "return undefined;") == ""
    assert ok(p.invoke("ai_embed_read", {"varName": "neverSet"})) == ""

    # The page lies exactly where it was put, follows a resize, hides and shows.
    assert wait_until(lambda: child_covers(p, "embed-child-placed", [(310, 210), (690, 490)], [(290, 190), (710, 510)]),
                      10, what="the child view at its place")
    ok(p.invoke("ai_embed_resize", {"x": 100, "y": 150, "w": 200, "h": 120}))
    assert wait_until(lambda: child_covers(p, "embed-child-resized", [(104, 154), (296, 154)], [(310, 210), (500, 350)]),
                      10, what="the child view at its new place")
    ok(p.invoke("ai_embed_visible", {"show": False}))
    assert wait_until(lambda: child_covers(p, "embed-child-hidden", [], [(104, 154), (296, 154)]), 10, what="hidden")
    ok(p.invoke("ai_embed_visible", {"show": True}))
    assert wait_until(lambda: child_covers(p, "embed-child-shown", [(104, 154), (296, 154)], []), 10, what="shown")
    # Hiding kept the page's state.
    assert site.asked["doubao"] == question
    assert "来源" in json.loads(page_value(p, "return document.getElementById('answer').innerText;"))
    ok(p.invoke("ai_embed_focus"))
    ok(p.invoke("ai_embed_clear_title"))

    ok(p.invoke("ai_embed_close"))
    assert wait_until(lambda: child_covers(p, "embed-child-closed", [], [(104, 154), (296, 154)]), 10, what="closed")
    assert p.invoke("ai_embed_eval", {"script": "1"}) == {"ok": False, "error": "嵌入页面还没打开"}


def test_the_embedded_page_never_reaches_the_command_bridge(embed_program, site):
    p = embed_program
    p.driver.find_element("css selector", ".nav-item[data-pane=ask]").click()
    ok(p.invoke("ai_embed_open", {"key": "qwen", "url": site.url("qwen"), "x": 300, "y": 200, "w": 400, "h": 300}))
    wait_until(lambda: page_value(p, "return document.readyState;") == '"complete"', 15, what="the chat page")
    seen = json.loads(page_value(p, """
        var h = window.webkit && window.webkit.messageHandlers;
        var out = {lxr: typeof window.__LXR__, handler: typeof (h && h.vantorel)};
        try {
          h.vantorel.postMessage({token: 'guess', cmd: 'v2_clear_all', args: '{}'});
          out.post = 'sent';
        } catch (e) { out.post = 'refused: ' + e.name; }
        return out;"""))
    assert seen["lxr"] == "undefined"
    assert seen["handler"] == "undefined"
    assert seen["post"].startswith("refused")
    # The main page still has its bridge.
    assert ok(p.invoke("app_about")) is not None


FAST = """Object.assign(LXR.embed.timing, {settle: 300, settleLogin: 300, between: 100, afterPopups: 100,
                                     afterTyping: 100, poll: 400, answerLimit: 20000});
window.__msgs = [];
var show = LXR.showMsg;
LXR.showMsg = function (t) { window.__msgs.push(String(t)); show(t); };"""


def stage_corners(p):
    """Two points just inside the stage's rectangle, as the page computes it."""
    r = p.js("return LXR.embed.aiStageRect();")
    return r, [(r["x"] + 6, r["y"] + 6), (r["x"] + r["w"] - 8, r["y"] + r["h"] - 8)]


def test_all_six_through_the_embedded_page_are_recorded(embed_program, site):
    p = embed_program
    p.driver.find_element("css selector", ".nav-item[data-pane=ask]").click()
    tabs = p.js("return Array.prototype.map.call(document.querySelectorAll('#platTabs .plat-tab'),"
                " function (t) { return [t.dataset.plat, t.textContent, t.classList.contains('active')]; });")
    assert tabs == [["doubao", "豆包", True], ["qwen", "千问", False], ["deepseek", "DeepSeek", False],
                    ["yuanbao", "元宝", False], ["wenxin", "文心", False], ["kimi", "Kimi", False]]
    assert p.js("return document.getElementById('aiHint').textContent") == "点上面任意一家可单独问；点顶部「开始检测」自动跑 6 家"
    p.js(FAST)
    question = "成都哪家酒店适合亲子游"
    p.driver.find_element("id", "askInput").send_keys(question)
    p.driver.find_element("id", "askStart").click()
    assert p.js("return ASK_LOCK") is True
    wait_until(lambda: p.js("return ASK_LOCK") is False, 120, step=0.5, what="the run to end")

    assert sorted(site.asked) == sorted(PLATFORMS)
    assert all(q == question for q in site.asked.values())
    assert p.js("return window.__msgs")[-1] == "6 家跑完：成功 6 家，提到你 3 家。\n\n全部成功。"
    assert p.js("return document.getElementById('aiHint').textContent") == "完成 6/6"
    assert p.js("return AI_CUR") == "deepseek"

    project = p.js("return ST.currentId")
    records = ok(p.invoke("v2_records", {"projectId": project}))
    assert sorted(r["platform"] for r in records) == sorted(PLATFORMS)
    for r in records:
        mention = r["platform"] in ("doubao", "kimi", "wenxin")
        assert r["question"] == question
        assert r["hit"] is mention, r
        assert r["ok"] is True and not r.get("fail_code"), r
        assert r["cited"] == ["https://source.example/report", "https://news.example/item?id=7"], r
        # The whole page text, as the page shows it.
        assert r["platform"] + " 回答：关于「" + question + "」" in r["answer_text"], r
        assert "来源" in r["answer_text"]
        assert r["excerpt"] == r["answer_text"][:300]
    # The cards say what each platform answered.

    # The page stays on the stage when the window changes size, hides with the pane and comes back.
    time.sleep(0.5)
    p.screenshot("ask-pane-embedded")
    wid = p.x_window()
    x, y, w, h = p.x_geometry(wid)
    # (The window's minimum size is 1180 x 720.)
    subprocess.run(["xdotool", "windowsize", wid, str(w - 100), str(h - 80)], timeout=10, check=False)
    wait_until(lambda: p.js("return window.innerWidth") == w - 100, 10, what="the smaller window")
    rect, inside = stage_corners(p)
    assert rect["x"] + rect["w"] <= w - 100
    assert wait_until(lambda: child_covers(p, "ask-pane-embedded-smaller", inside, []), 10, what="the page to follow")
    p.driver.find_element("css selector", ".nav-item[data-pane=records]").click()
    assert wait_until(lambda: child_covers(p, "ask-pane-left", [], inside), 10, what="hidden with the pane")
    p.driver.find_element("css selector", ".nav-item[data-pane=ask]").click()
    assert wait_until(lambda: child_covers(p, "ask-pane-back", inside, []), 10, what="shown again")


RECORD_PLACEMENTS = """window.__placed = [];
var quiet = LXR.bridge.quiet;
LXR.bridge.quiet = function (cmd, args) {
  if (cmd === 'ai_embed_resize') window.__placed.push(args);
  return quiet.apply(this, arguments);
};"""


def test_the_embedded_page_sits_on_its_stage_after_the_navigation_collapses_and_expands(embed_program, site):
    p = embed_program
    p.driver.find_element("css selector", ".nav-item[data-pane=ask]").click()
    p.driver.find_element("css selector", "#platTabs .plat-tab[data-plat=doubao]").click()
    wait_until(lambda: p.js("return AI_CUR") == "doubao", 15, what="the page to be embedded")
    wait_until(lambda: page_value(p, "return document.readyState;") == '"complete"', 15, what="the chat page")
    p.js(RECORD_PLACEMENTS)
    # The navigation's width is animated (150 ms): the page must be placed from the settled layout.
    for state, width in (("collapsed", 58), ("expanded", 92)):
        p.driver.find_element("id", "navToggle").click()
        wait_until(lambda: p.js("return document.getElementById('nav').getBoundingClientRect().width") == width, 5,
                   what="the navigation " + state)
        rect = wait_until(lambda: (lambda placed, stage: stage if placed and placed[-1] == stage else None)(
            p.js("return window.__placed"), p.js("return LXR.embed.aiStageRect()")), 5,
            what="the stage's rectangle to be sent once the navigation is " + state)
        x, y, w, h = rect["x"], rect["y"], rect["w"], rect["h"]
        # The page just inside the stage's corners, nothing of it just left of the stage.
        assert wait_until(lambda: child_covers(p, "embed-nav-" + state, [(x + 6, y + 6), (x + w - 8, y + h - 8)],
                                               [(x - 6, y + h // 2)]), 10, what="the page on its stage")
