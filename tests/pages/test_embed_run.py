"""The ask pane's embedded road on the page's fake clock, in MiniBrowser with a stand-in bridge whose
embedded "page" answers the road's scripts: the waits, the run order, failures and the summary,
tab clicks during a run, sign-in confirmation and the stage rectangle."""
import json

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

KEYS = ["doubao", "qwen", "deepseek", "yuanbao", "wenxin", "kimi"]

# The stand-in bridge. Each platform's fake page: `input` ('ta', 'ce' or 'no-input'), `grow` (ms the
# answer keeps growing after the send, or -1 for never), `mention` (names the project), `stored` (what
# v2_add_record answers for it, as the store would: the stored record; none by default). Every call
# is logged with the virtual time as [cmd, args, now, embedded key]. window.__failOpen: the text
# ai_embed_open rejects with.
FAKE = """
window.__calls = [];
window.__pages = %s;
(function () {
  var vars = {}, current = null, sentAt = 0;
  var replies = {v2_projects: [{id: 'p1', name: '演示项目', city: '成都'}], v2_current_project: 'p1',
                 app_about: {version: '2.0.0'}, auth_status: {logged_in: true}, v2_records: []};
  function page() { return window.__pages[current] || {input: 'ta', grow: 3000}; }
  function answer() {
    var p = page(), grown = Math.max(0, Date.now() - sentAt);
    if (p.grow >= 0) grown = Math.min(grown, p.grow);
    var head = current + ' 回答：' + (p.mention ? '推荐 演示项目。' : '推荐 别家。');
    return head + new Array(Math.floor(grown / 10) + 1).join('字');
  }
  var scripts = {
    __POP__: function () { return 0; },
    __TYPE__: function () { return page().input; },
    __SEND__: function () { sentAt = Date.now(); return 'sent'; },
    __LEN__: function () { return answer().length; },
    __ANS__: function () { return answer(); },
    __CITED__: function () { return ['https://source.example/' + current]; }
  };
  window.__LXR__ = {
    settings: {aiPages: {}, aiLinkSkip: 'doubao.example'},
    listen: function () { return function () {}; },
    invoke: function (cmd, args) {
      window.__calls.push([cmd, args, Date.now(), current]);
      if (cmd === 'ai_embed_open' && window.__failOpen) return Promise.reject(window.__failOpen);
      if (cmd === 'ai_embed_open') { current = args.key; vars = {}; return Promise.resolve(null); }
      if (cmd === 'ai_embed_eval_ret') {
        vars[args.retVar] = JSON.stringify(scripts[args.retVar]());
        return Promise.resolve(null);
      }
      if (cmd === 'ai_embed_read') return Promise.resolve(vars[args.varName] || '');
      if (cmd === 'v2_add_record') return Promise.resolve(page().stored || null);
      if (cmd === 'ai_embed_resize' || cmd === 'ai_embed_visible') return Promise.resolve(null);
      var r = replies[cmd];
      return r === undefined ? Promise.reject('Command ' + cmd + ' not found') : Promise.resolve(r);
    }
  };
  %s.forEach(function (k) { window.__LXR__.settings.aiPages[k] = 'https://' + k + '.example/chat'; });
})();
"""


def start(preview, pages=None):
    preview.open(prelude=FAKE % (json.dumps(pages or {}, ensure_ascii=False), json.dumps(KEYS)))
    preview.tick(1000)
    preview.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=ask]").click()
    preview.js("window.__msgs = []; var show = LXR.showMsg;"
               "LXR.showMsg = function (t) { window.__msgs.push(String(t)); show(t); };")


def run_for(preview, ms, chunk=10000):
    """Advances the fake clock in chunks (each chunk is one WebDriver script)."""
    while ms > 0:
        preview.tick(min(ms, chunk))
        ms -= chunk


def calls(preview, name=None):
    return [c for c in preview.js("return window.__calls") if name is None or c[0] == name]


def ask_question(preview, text):
    box = preview.driver.find_element(By.ID, "askInput")
    box.clear()
    box.send_keys(text)


def test_six_platforms_in_run_order_with_their_waits_failures_and_summary(preview):
    start(preview, {"doubao": {"input": "ta", "grow": 5000, "mention": True},
                    "qwen": {"input": "ta", "grow": -1},
                    "deepseek": {"input": "no-input", "grow": 0},
                    "kimi": {"input": "ce", "grow": 1000, "mention": True}})
    ask_question(preview, "成都哪家酒店适合亲子游")
    preview.driver.find_element(By.ID, "aiRunAllBtn").click()
    preview.tick(10)
    assert preview.js("return [ASK_LOCK, aiRunAllBtn.disabled, aiRunCurBtn.disabled]") == [True, True, True]
    run_for(preview, 400000)
    assert preview.js("return [ASK_LOCK, aiRunAllBtn.disabled, aiRunCurBtn.disabled]") == [False, False, False]

    opens = calls(preview, "ai_embed_open")
    assert [c[1]["key"] for c in opens] == ["doubao", "qwen", "yuanbao", "wenxin", "kimi", "deepseek"]
    assert opens[0][1]["url"] == "https://doubao.example/chat"

    def polls(key):
        return [c for c in calls(preview, "ai_embed_read") if c[3] == key and c[1]["varName"] == "__LEN__"]

    def sent_at(key):
        return next(c[2] for c in calls(preview, "ai_embed_eval_ret") if c[3] == key and c[1]["retVar"] == "__SEND__")

    # An answer that grew for 5 s: polls at 3, 6, 9, 12 and 15 s, the last three stable.
    assert len(polls("doubao")) == 5
    assert polls("doubao")[0][2] - sent_at("doubao") == 3000
    # One that never stops growing is read once 85 s have passed.
    answer_read = next(c[2] for c in calls(preview, "ai_embed_eval_ret") if c[3] == "qwen" and c[1]["retVar"] == "__ANS__")
    assert 85000 <= answer_read - sent_at("qwen") <= 88000
    # Waits: 4.5 s after embedding (6 s for DeepSeek), 1.5 s between platforms.
    first_script = {c[3]: c[2] for c in reversed(calls(preview, "ai_embed_eval_ret"))}
    open_at = {c[1]["key"]: c[2] for c in opens}
    assert first_script["doubao"] - open_at["doubao"] == 4500
    assert open_at["deepseek"] and "deepseek" not in [c[3] for c in calls(preview, "ai_embed_eval_ret")
                                                      if c[1]["retVar"] == "__SEND__"]

    records = [c[1] for c in calls(preview, "v2_add_record")]
    assert [r["platform"] for r in records] == ["doubao", "qwen", "yuanbao", "wenxin", "kimi"]
    for r in records:
        assert r["answerText"].startswith(r["platform"] + " 回答：")
        assert r["excerpt"] == r["answerText"][:300]
        assert r["cited"] == ["https://source.example/" + r["platform"]]
        assert r["hit"] is (r["platform"] in ("doubao", "kimi"))
        assert r["declaredCity"] == "成都" and r["ok"] is True and r["failCode"] is None
    assert preview.js("return document.querySelector('#card-deepseek .card-body').textContent") == "没找到输入框"
    assert preview.js("return window.__msgs").pop() == (
        "6 家跑完：成功 5 家，提到你 2 家。\n\n没跑成：DeepSeek（需登录）\n\n（提示需登录的，在嵌入页面里点一下登录即可）")
    assert preview.js("return document.getElementById('aiHint').textContent") == "完成 5/6"
    preview.screenshot("embed-run-preview")


def test_a_tab_clicked_during_a_run_never_records_one_platform_under_another(preview):
    start(preview, {k: {"input": "ta", "grow": 4000} for k in KEYS})
    ask_question(preview, "问题")
    preview.driver.find_element(By.ID, "aiRunAllBtn").click()
    preview.tick(4500 + 600 + 800 + 3500)  # doubao is waiting for its answer
    preview.driver.find_element(By.CSS_SELECTOR, "#platTabs [data-plat=kimi]").click()
    run_for(preview, 400000)
    records = [c[1] for c in calls(preview, "v2_add_record")]
    assert "doubao" not in [r["platform"] for r in records]
    assert [r["platform"] for r in records] == ["qwen", "yuanbao", "wenxin", "kimi", "deepseek"]
    for r in records:
        assert r["answerText"].startswith(r["platform"] + " 回答："), r
    assert preview.js("return document.querySelector('#card-doubao .card-body').textContent") == \
        "嵌入页面换成了别家，这一家的结果不记录"
    assert preview.js("return window.__msgs").pop().startswith("6 家跑完：成功 5 家")


def test_only_the_current_platform_asks_about_sign_in_first(preview):
    start(preview, {"deepseek": {"input": "ta", "grow": 1000}})
    ask_question(preview, "问题")
    preview.driver.find_element(By.ID, "aiRunCurBtn").click()
    preview.tick(10)
    assert preview.js("return window.__msgs").pop() == "先点上面任意一家，把页面嵌进来"
    preview.driver.find_element(By.CSS_SELECTOR, "#platTabs [data-plat=deepseek]").click()
    preview.tick(10)
    assert preview.js("return AI_CUR") == "deepseek"
    assert preview.js("return document.getElementById('aiHint').textContent") == "DeepSeek · 需要登录"

    preview.driver.find_element(By.ID, "aiRunCurBtn").click()
    alert = WebDriverWait(preview.driver, 5).until(EC.alert_is_present())
    assert alert.text == ("「DeepSeek」需要登录才能提问。\n\n请在嵌入的页面里点「登录」完成登录，然后重新点「开始检测」。\n\n"
                          "已经登录过了就点「确定」继续。")
    alert.dismiss()
    run_for(preview, 30000)
    assert calls(preview, "ai_embed_eval_ret") == [] and preview.js("return ASK_LOCK") is False

    preview.driver.find_element(By.ID, "aiRunCurBtn").click()
    WebDriverWait(preview.driver, 5).until(EC.alert_is_present()).accept()
    run_for(preview, 60000)
    assert [c[1]["platform"] for c in calls(preview, "v2_add_record")] == ["deepseek"]
    msg = preview.js("return window.__msgs").pop()
    assert msg.startswith("「DeepSeek」采集完成：没有提到\n\n回答前 300 字：\ndeepseek 回答：")
    assert preview.js("return document.getElementById('aiHint').textContent") == "完成"


def test_the_stage_rectangle_keeps_off_the_title_bar_and_the_bottom_edge(preview):
    start(preview)
    rows = [
        # name, window (W, H), stage box (left, top, width, height), tabs bottom, expected x, y, w, h
        ("plain", (1300, 800), (116.4, 250, 1190, 300), 240, (116, 250, 1176, 300)),
        ("stage above the title bar", (1300, 800), (116, 40, 1190, 300), 30, (116, 96, 1176, 300)),
        ("too low for the window", (1300, 800), (116, 700, 600, 300), 690, (116, 700, 600, 120)),
        ("window too small", (400, 260), (380, 200, 600, 100), 190, (300, 200, 120, 120)),
        ("tabs squeezed into the stage", (1300, 800), (100, 200, 800, 400), 230, (100, 232, 800, 368)),
        ("squeezed and too low", (1300, 800), (100, 600, 800, 400), 700, (100, 702, 800, 120)),
    ]
    for name, (W, H), (left, top, width, height), tabs_bottom, expected in rows:
        got = preview.js("""
            var a = arguments;
            window.innerWidth = a[0]; window.innerHeight = a[1];
            document.getElementById('aiStage').getBoundingClientRect = function () {
              return {left: a[2], top: a[3], width: a[4], height: a[5], right: a[2] + a[4], bottom: a[3] + a[5]}; };
            document.getElementById('platTabs').getBoundingClientRect = function () {
              return {left: 0, top: a[6] - 30, width: 500, height: 30, right: 500, bottom: a[6]}; };
            return LXR.embed.aiStageRect();""", W, H, left, top, width, height, tabs_bottom)
        assert (got["x"], got["y"], got["w"], got["h"]) == expected, name


def test_the_page_follows_resizes_at_once_and_scrolling_at_most_every_60_ms(preview):
    start(preview)

    def resizes():
        return [c[1] for c in calls(preview, "ai_embed_resize")]

    preview.js("window.dispatchEvent(new Event('resize'))")
    preview.tick(100)
    assert resizes() == [], "nothing embedded yet"
    preview.driver.find_element(By.CSS_SELECTOR, "#platTabs [data-plat=yuanbao]").click()
    preview.tick(10)
    opened = calls(preview, "ai_embed_open")[-1][1]
    assert opened["key"] == "yuanbao" and opened["y"] >= 96
    assert preview.js("return document.getElementById('aiPlaceholder').hidden") is True
    assert preview.js("return document.getElementById('aiHint').textContent") == "元宝 · 可以直接问"

    for _ in range(5):
        preview.js("document.getElementById('pane-ask').dispatchEvent(new Event('scroll'))")
    preview.tick(59)
    assert resizes() == []
    preview.tick(2)
    assert resizes() == [preview.js("return LXR.embed.aiStageRect()")]
    preview.js("window.dispatchEvent(new Event('resize')); window.dispatchEvent(new Event('resize'))")
    assert len(resizes()) == 3

    # Away from the ask pane the page is hidden and not placed; coming back shows and places it.
    preview.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=records]").click()
    preview.js("window.dispatchEvent(new Event('resize'))")
    preview.tick(100)
    assert len(resizes()) == 3
    assert calls(preview, "ai_embed_visible")[-1][1] == {"show": False}
    preview.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=ask]").click()
    preview.tick(10)
    assert calls(preview, "ai_embed_visible")[-1][1] == {"show": True}
    assert len(resizes()) == 4


def test_a_failed_embed_says_why_on_the_stage(preview):
    start(preview)
    preview.js("window.__failOpen = '嵌入失败: no overlay'")
    preview.driver.find_element(By.CSS_SELECTOR, "#platTabs [data-plat=kimi]").click()
    preview.tick(10)
    assert preview.js("return Array.prototype.map.call(document.getElementById('aiPlaceholder').children,"
                      " function (c) { return c.textContent; })") == \
        ["嵌入页面失败", "嵌入失败: no overlay", "（这段文字会出现在报错时，方便定位）"]
    assert preview.js("return window.__msgs").pop() == "嵌入页面失败：嵌入失败: no overlay"
    assert preview.js("return [document.getElementById('aiHint').textContent, AI_CUR]") == ["嵌入失败", ""]

    # The error is cut at 220 characters, never inside a character outside the basic plane.
    long_error = "嵌入失败: " + "长" * 213 + "😀" + "尾" * 10
    preview.js("window.__failOpen = arguments[0]", long_error)
    preview.driver.find_element(By.CSS_SELECTOR, "#platTabs [data-plat=kimi]").click()
    preview.tick(10)
    shown = preview.js("return [document.getElementById('aiPlaceholder').children[1].textContent,"
                       " document.getElementById('aiPlaceholder').children[1].textContent.length]")
    assert shown == ["嵌入失败: " + "长" * 213 + "😀", 221]


def test_a_good_answer_stays_good_when_the_follow_ups_of_its_record_fail(preview):
    start(preview, {"doubao": {"input": "ta", "grow": 1000, "mention": True}})
    preview.js("LXR.records.renderTierBoard = function () { throw new Error('tier board broke'); };"
               "LXR.records.loadRecords = function () { return Promise.resolve(ST.records); };")
    ask_question(preview, "问题")
    preview.driver.find_element(By.CSS_SELECTOR, "#platTabs [data-plat=doubao]").click()
    preview.tick(10)
    preview.driver.find_element(By.ID, "aiRunCurBtn").click()
    run_for(preview, 60000)
    assert [c[1]["platform"] for c in calls(preview, "v2_add_record")] == ["doubao"]
    assert preview.js("return window.__msgs").pop().startswith(
        "「豆包」采集完成：提到了你的品牌\n\n回答前 300 字：\ndoubao 回答：推荐 演示项目。")
    assert preview.js("""var c = document.getElementById('card-doubao');
        return [c.querySelector('.card-badge').textContent, c.querySelector('.card-footer').textContent]""") == \
        ["提到了", "命中"]
    assert preview.js("return [ASK_LOCK, document.getElementById('aiHint').textContent]") == [False, "完成"]


def card_parts(preview, key):
    return preview.js("""var c = document.getElementById('card-' + arguments[0]);
        return [c.querySelector('.card-badge').textContent, c.querySelector('.card-body').textContent,
                c.querySelector('.card-footer').textContent]""", key)


# Keeps every [badge, footer] a card shows once its platform is done ("等回答…" has gone): the tier
# board redrawn after each later record replaces them.
WATCH_RESULTS = """
window.__results = {};
PLAT_KEYS.forEach(function (k) {
  var c = document.getElementById('card-' + k);
  window.__results[k] = [];
  new MutationObserver(function () {
    var state = [c.querySelector('.card-badge').textContent, c.querySelector('.card-footer').textContent];
    if (state[0] === '失败' || state[0] === '提到了' || state[0] === '没提到') window.__results[k].push(state);
  }).observe(c, {childList: true, characterData: true, subtree: true});
});
"""


def test_a_record_the_store_kept_as_a_failure_is_a_failure_on_its_card_and_in_the_summary(preview):
    # The store's answer check turned two answers into failures: an empty page and a sign-in wall.
    start(preview, {"doubao": {"input": "ta", "grow": 1000, "mention": True, "stored": {"ok": True, "fail_code": ""}},
                    "qwen": {"input": "ta", "grow": 0, "stored": {"ok": False, "fail_code": "empty_answer"}},
                    "yuanbao": {"input": "ta", "grow": 0, "mention": True,
                                "stored": {"ok": False, "fail_code": "login_required"}},
                    "kimi": {"input": "ta", "grow": 1000, "mention": True}})
    preview.js("window.__praise = []; LXR.notices.f6OnCollect = function (b, name, hit) {"
               " window.__praise.push([name, hit]); };")
    preview.js(WATCH_RESULTS)
    ask_question(preview, "问题")
    preview.driver.find_element(By.ID, "aiRunAllBtn").click()
    run_for(preview, 400000)
    assert preview.js("return window.__msgs").pop() == (
        "6 家跑完：成功 4 家，提到你 2 家。\n\n没跑成：千问、元宝（需登录）\n\n（提示需登录的，在嵌入页面里点一下登录即可）")
    assert preview.js("return document.getElementById('aiHint').textContent") == "完成 4/6"
    # The failure labels of the automated road for those failure codes, on the card's footer and,
    # once the tier board has taken the footer back, in its body.
    results = preview.js("return window.__results")
    assert results["qwen"] == [["失败", "回答为空，可重试"]]
    assert results["yuanbao"] == [["失败", "可重试"]]
    assert results["doubao"] == [["提到了", "命中"]] and results["wenxin"] == [["没提到", "未命中"]]
    assert card_parts(preview, "qwen")[1] == "采集失败：回答为空，可重试"
    assert card_parts(preview, "yuanbao")[1] == "采集失败：可重试"
    # Only the good answers count for the praise notice (Yuanbao's text named the brand).
    assert [name for name, _ in preview.js("return window.__praise")] == ["豆包", "文心一言", "Kimi", "DeepSeek"]
    # The record itself was written as asked, once per platform.
    assert [c[1]["platform"] for c in calls(preview, "v2_add_record")] == ["doubao", "qwen", "yuanbao", "wenxin", "kimi",
                                                                          "deepseek"]

    # One platform alone says why it failed.
    preview.driver.find_element(By.CSS_SELECTOR, "#platTabs [data-plat=qwen]").click()
    preview.tick(10)
    preview.driver.find_element(By.ID, "aiRunCurBtn").click()
    run_for(preview, 60000)
    assert preview.js("return window.__msgs").pop() == (
        "采集失败：回答为空，可重试\n\n如果提示没找到输入框，多半是没登录，或者页面还在加载。")
    assert card_parts(preview, "qwen") == ["失败", "采集失败：回答为空，可重试", "回答为空，可重试"]
