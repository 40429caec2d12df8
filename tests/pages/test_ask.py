"""The ask pane's road through the automated browser, in MiniBrowser with a scripted native side
(a stand-in bridge put before the page's scripts) on the page's fake clock."""
import json

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

QUESTION = "成都哪家酒店适合亲子游"
REGION = "中国·东八区"  # the tests run in Asia/Shanghai
PROJECT = {"id": "p1", "name": "乙品牌", "city": "成都", "aliases": ["乙牌"],
           "competitors": [" 甲品牌 ", "", "丁品牌", "丙品牌"]}

# The stand-in bridge: records every call with the page's (fake) time; answers from __replies
# (a value, a function of the arguments, or {"__reject": text}); refuses unknown commands.
# collect_ask answers from __ask by platform, v2_classify_failure from __classify by error text.
BRIDGE = """
window.__calls = [];
window.__replies = %(replies)s;
window.__ask = {};
window.__classify = {};
function __answer(r, args) {
  if (typeof r === 'function') r = r(args);
  if (r === undefined) return undefined;
  if (r && r.__reject !== undefined) return Promise.reject(r.__reject);
  return Promise.resolve(r);
}
window.__replies.collect_ask = function (a) { return window.__ask[a.platform]; };
window.__replies.v2_classify_failure = function (a) { return window.__classify[a.err]; };
window.__LXR__ = { settings: { cloudBase: 'http://127.0.0.1:9' }, listen: function () { return function () {}; },
  invoke: function (cmd, args) {
    window.__calls.push([cmd, JSON.parse(JSON.stringify(args || {})), Date.now()]);
    var answered = __answer(window.__replies[cmd], args);
    return answered === undefined ? Promise.reject('Command ' + cmd + ' not found') : answered;
  } };
"""

# Stand-ins for the other roads' parts the run hands work to (upload, praise notice, tier board,
# sign-in window), installed after boot so that what the run hands over can be read back.
HOOKS = """
window.__handed = [];
LXR.sync = LXR.sync || {};
LXR.sync.autoUpload = function () { window.__handed.push(['upload']); };
LXR.notices = LXR.notices || {};
LXR.notices.f6OnCollect = function (brand, name, hit, earlier) { window.__handed.push(['praise', brand, name, hit, earlier]); };
LXR.records = LXR.records || {};
LXR.records.renderTierBoard = function (q) { window.__handed.push(['tiers', q]); };
LXR.account = LXR.account || {};
LXR.account.openLoginWindow = function () { window.__handed.push(['login window']); };
window.open = function (url) { window.__handed.push(['open', url]); return null; };
"""

BOOT = {"v2_projects": [PROJECT], "v2_current_project": "p1", "auth_status": {"logged_in": True, "email": "a@b.example"},
        "app_about": {"version": "2.0.0"}, "v2_records": [], "v2_unit_check": 0, "v2_add_record": {},
        "collect_open_login": None}


def start(preview, **replies):
    preview.open(prelude=BRIDGE % {"replies": json.dumps(dict(BOOT, **replies), ensure_ascii=False)})
    preview.tick(3000)
    assert preview.js("return document.documentElement.dataset.boot") == "done"
    preview.js(HOOKS)
    preview.js("LXR.panes.activate('ask')")


def script(preview, ask=None, classify=None):
    if ask is not None:
        preview.js("window.__ask = arguments[0]", ask)
    if classify is not None:
        preview.js("window.__classify = arguments[0]", classify)


def press_enter(preview, question=QUESTION):
    box = preview.driver.find_element(By.ID, "askInput")
    box.clear()
    box.send_keys(question, Keys.ENTER)


def calls(preview, name):
    return [c for c in preview.js("return window.__calls") if c[0] == name]


def handed(preview):
    return preview.js("return window.__handed")


def cards(preview):
    return preview.js("""return PLAT_KEYS.map(function (k) {
        var c = document.getElementById('card-' + k);
        return [c.querySelector('.card-badge').textContent, c.querySelector('.card-body').textContent,
                c.querySelector('.card-footer').textContent]; })""")


def text(preview, element_id):
    return preview.js("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)


def alert_text(preview):
    return WebDriverWait(preview.driver, 20).until(EC.alert_is_present())


def run_through(preview):
    """Lets a started run go through its five 2-second pauses and end."""
    for _ in range(5):
        preview.tick(2000)
    preview.tick(10)


def good(data):
    return {"job_id": "manual-09:05", "type": "ai_ask", "ok": True, "status": "done", "data": data, "error": None}


def bad(error, data=None):
    return {"job_id": "manual-09:05", "type": "ai_ask", "ok": False, "status": "failed", "data": data or {},
            "error": error}


# An answer whose 60th and 299th characters lie outside the basic plane: a cut by UTF-16 units
# would split them.
LIST = "1. 甲品牌 口碑稳定\n2. 乙品牌 性价比高\n3. 丙品牌 服务周到\n"
LONG_ANSWER = LIST + "。" * (59 - len(LIST)) + "😀" + "字" * (298 - 60) + "🎉" + "后面还有。" * 20
LINKS = ["https://source.example/%d" % i for i in range(35)]
EARLIER = [  # the records loaded before the run, newest first
    {"question": QUESTION, "platform": "qwen", "ok": False, "hit": True},
    {"question": QUESTION, "platform": "doubao", "ok": True, "hit": False},
    {"question": QUESTION, "platform": "qwen", "ok": True, "hit": True},
    {"question": "别的问题", "platform": "deepseek", "ok": True, "hit": True},
]
LONG_ERROR = "DevTools 连接被拒绝：" + "很长的原因" * 20

# platform, collect_ask reply, what v2_classify_failure answers for its error ("unknown" when it
# has none) -> the card after the run, the v2_add_record arguments
TABLE = [
    ("doubao", good({"answer": LONG_ANSWER, "cited": LINKS, "page_url": "https://www.doubao.example/chat/",
                     "screenshot": "/home/u/app/jobs/manual-09_05-doubao.png"}), None,
     ["采集中…", LONG_ANSWER[:60] + "…", "成功"],
     {"hit": True, "excerpt": LONG_ANSWER[:300], "cited": LINKS[:30], "ok": True, "failCode": None,
      "answerText": LONG_ANSWER, "shotUrl": "manual-09_05-doubao.png", "brand": "乙品牌", "geoCity": "成都",
      "competitorHits": [{"name": "甲品牌", "position": 3}, {"name": "丙品牌", "position": 27}]}),
    # A good reply that still carries an error text: the detail entry of a good answer has none.
    ("qwen", dict(good({"text": "通义的回答：推荐锦江宾馆和另一家老牌酒店，两家都有亲子房。", "cited_urls": "not a list",
                        "shot_url": "C:\\Users\\u\\jobs\\q.png"}), error="选择器回退：用了备用输入框"), None,
     ["采集中…", "通义的回答：推荐锦江宾馆和另一家老牌酒店，两家都有亲子房。", "成功"],
     {"hit": False, "excerpt": "通义的回答：推荐锦江宾馆和另一家老牌酒店，两家都有亲子房。", "cited": [], "ok": True,
      "failCode": None, "answerText": "通义的回答：推荐锦江宾馆和另一家老牌酒店，两家都有亲子房。", "shotUrl": "q.png",
      "brand": "乙品牌", "geoCity": "成都", "competitorHits": None}),
    # A good reply with no answer: the store keeps it as a failure, and so does the card.
    ("deepseek", good({"answer": "", "cited": []}), None,
     ["采集中…", "采集失败：回答为空，可重试", "回答为空，可重试"],
     {"hit": False, "excerpt": "", "cited": [], "ok": True, "failCode": None, "answerText": "", "shotUrl": "",
      "brand": "乙品牌", "geoCity": "成都", "competitorHits": None}),
    ("yuanbao", bad("CDP 超时：Runtime.evaluate"), "timeout",
     ["采集中…", "CDP 超时：Runtime.evaluate", "超时，可重试"],
     {"hit": False, "excerpt": "CDP 超时：Runtime.evaluate", "cited": [], "ok": False, "failCode": "timeout"}),
    ("wenxin", bad(None, {"platform": "wenxin"}), {"__reject": "classification refused"},
     ["采集中…", "采集失败", "未知错误，可重试"],
     {"hit": False, "excerpt": "采集失败", "cited": [], "ok": False, "failCode": "other"}),
    ("kimi", {"__reject": LONG_ERROR}, None,
     ["失败", LONG_ERROR[:60], "可重试"],
     {"hit": False, "excerpt": LONG_ERROR, "cited": [], "ok": False, "failCode": "other"}),
]


# The stand-in store's reply to v2_add_record: the stored record's ok and fail_code, an empty
# answer kept as a failure as the store's answer check keeps it.
STORE_CHECK = """window.__replies.v2_add_record = function (a) {
  return a.ok && !a.answerText ? {ok: false, fail_code: 'empty_answer'} : {ok: a.ok, fail_code: a.failCode || ''}; };"""


def test_scripted_replies_give_the_card_states_and_the_exact_record_arguments(preview):
    start(preview)
    preview.js(STORE_CHECK)
    script(preview, ask={row[0]: row[1] for row in TABLE},
           classify={row[1].get("error") or "unknown": row[2] for row in TABLE if row[2]})
    preview.js("ST.records = arguments[0]", EARLIER)
    press_enter(preview)
    run_through(preview)

    assert cards(preview) == [row[3] for row in TABLE]
    base = {"question": QUESTION, "declaredCity": "成都", "networkRegion": REGION}
    added = [c[1] for c in calls(preview, "v2_add_record")]
    assert [a["platform"] for a in added] == [row[0] for row in TABLE]
    for args, row in zip(added, TABLE):
        assert args == dict(base, platform=row[0], **row[4]), row[0]
    # The error of a failed reply is classified ("unknown" when it has none); a refused
    # collect_ask is not.
    assert [c[1] for c in calls(preview, "v2_classify_failure")] == [{"err": "CDP 超时：Runtime.evaluate"},
                                                                      {"err": "unknown"}]
    assert [c[1] for c in calls(preview, "collect_ask")] == [{"platform": k, "question": QUESTION} for k, *_ in TABLE]

    # Uploads after each recorded reply (not after the refused call); praise after each answer the
    # store kept as good, with the newest earlier good sample's hit; the tier board for this
    # question at the end.
    assert handed(preview) == [
        ["upload"], ["praise", "乙品牌", "豆包", True, False],
        ["upload"], ["praise", "乙品牌", "通义千问", False, True],
        ["upload"],
        ["upload"], ["upload"],
        ["tiers", QUESTION]]
    assert calls(preview, "v2_records")[-1][1] == {"projectId": "p1", "limit": 500}
    detail = preview.js("return ASK_DETAIL")
    assert detail["doubao"]["answer"] == LONG_ANSWER and detail["doubao"]["hit"] is True
    assert detail["doubao"]["pageUrl"] == "https://www.doubao.example/chat/"
    assert {k: (v["ok"], v["error"]) for k, v in detail.items()} == {
        "doubao": (True, ""), "qwen": (True, ""), "deepseek": (False, "回答为空，可重试"),
        "yuanbao": (False, "CDP 超时：Runtime.evaluate"), "wenxin": (False, "采集失败"), "kimi": (False, LONG_ERROR)}
    preview.screenshot("ask-scripted-run")


def test_platforms_are_asked_2_s_apart_and_a_second_run_is_refused_meanwhile(preview):
    start(preview)
    script(preview, ask={k: good({"answer": "乙品牌很好" * 10}) for k, *_ in TABLE})
    press_enter(preview)
    # Doubao answered at once; the second platform's card is prepared before its pause.
    assert len(calls(preview, "collect_ask")) == 1
    assert text(preview, "askProgress") == "第 2 / 6 家 · 通义千问"
    assert cards(preview)[1] == ["采集中…", "正在打开浏览器…", "请勿操作弹出的浏览器窗口"]
    assert preview.js("return document.getElementById('askStart').disabled") is True
    preview.tick(1999)
    assert len(calls(preview, "collect_ask")) == 1
    preview.tick(1)
    assert len(calls(preview, "collect_ask")) == 2

    # Enter again, or more samples, while the run goes on: refused, nothing else starts.
    press_enter(preview, "另一个问题")
    assert text(preview, "msgBox") == "正在采集中，请等这一轮跑完。"
    assert preview.js("return LXR.ask.runSample('第三个问题').then(function (r) { return r; })") is False
    assert len(calls(preview, "v2_unit_check")) == 1
    assert len(calls(preview, "collect_ask")) == 2

    preview.tick(8010)
    times = [c[2] for c in calls(preview, "collect_ask")]
    assert [t - times[0] for t in times] == [0, 2000, 4000, 6000, 8000, 10000]
    assert {c[1]["question"] for c in calls(preview, "collect_ask")} == {QUESTION}
    assert text(preview, "askProgress") == "完成 6 / 6"
    assert preview.js("return [ASK_LOCK, document.getElementById('askStart').disabled]") == [False, False]
    preview.tick(3900)
    assert preview.js("return document.getElementById('askProgress').hidden") is False
    preview.tick(100)
    assert preview.js("return document.getElementById('askProgress').hidden") is True

    # The lock is free again: the next question runs.
    press_enter(preview, "另一个问题")
    assert calls(preview, "collect_ask")[-1][1] == {"platform": "doubao", "question": "另一个问题"}


@pytest.mark.parametrize("earlier, expected", [
    (9, "这个问题已经采过 9 次。\n\n再跑一轮，就是第 10 次（当前档位：样本偏少）。\n已达正式档，可继续积累。\n\n继续吗？"),
    (2, "这个问题已经采过 2 次。\n\n再跑一轮，就是第 3 次（当前档位：初步）。\n攒够 10 次才会升到「正式」档。\n\n继续吗？"),
])
def test_a_question_sampled_before_asks_first_and_cancel_stops(preview, earlier, expected):
    start(preview, v2_unit_check=earlier)
    script(preview, ask={k: good({"answer": "回答" * 20}) for k, *_ in TABLE})
    press_enter(preview)
    alert = alert_text(preview)
    assert alert.text == expected
    alert.dismiss()
    preview.tick(2100)
    assert calls(preview, "v2_unit_check")[0][1] == {"question": QUESTION, "platform": "doubao"}
    assert calls(preview, "collect_ask") == []
    press_enter(preview)
    alert_text(preview).accept()
    preview.tick(10)
    assert len(calls(preview, "collect_ask")) == 1


def test_an_empty_box_only_takes_the_focus_and_signed_out_only_offers_to_sign_in(preview):
    start(preview, auth_status={"logged_in": False})
    assert preview.js("return document.getElementById('askLoginHint').hidden") is False
    preview.js("document.getElementById('askStart').focus()")
    press_enter(preview, "   ")
    assert preview.js("return document.activeElement.id") == "askInput"

    for answer in (False, True):
        press_enter(preview)
        alert = alert_text(preview)
        assert alert.text == "采集前需要先登录。\n\n登录后，采集结果会自动归到「当前项目」，联网时上传到云端。\n\n现在去登录？"
        alert.accept() if answer else alert.dismiss()
        preview.tick(2100)
        assert handed(preview) == ([["login window"]] if answer else [])
    names = [c[0] for c in preview.js("return window.__calls")]
    assert "v2_unit_check" not in names and "collect_ask" not in names


def test_more_samples_ask_once_and_run_without_the_sign_in_or_repeat_checks(preview):
    start(preview, auth_status={"logged_in": False}, v2_unit_check=5)
    script(preview, ask={k: good({"answer": "回答" * 20}) for k, *_ in TABLE})
    preview.js("setTimeout(function () { LXR.ask.deepSample('加采的问题'); }, 0)")
    preview.tick(1)
    alert = alert_text(preview)
    assert alert.text == "对「加采的问题」再跑一轮（6 家各 1 次）？\n\n每轮约 2–5 分钟，期间请不要操作弹出的浏览器窗口。"
    alert.accept()
    assert preview.js("return document.getElementById('askInput').value") == "加采的问题"
    run_through(preview)
    assert [c[1]["question"] for c in calls(preview, "collect_ask")] == ["加采的问题"] * 6
    assert calls(preview, "v2_unit_check") == []


def test_the_detail_overlay_before_any_run_and_after_one(preview):
    start(preview)
    preview.driver.find_element(By.ID, "card-qwen").click()
    assert text(preview, "msgBox") == "这一家还没采集，先点「开始采集」"
    assert text(preview, "askDetail") is None

    script(preview, ask=dict({k: bad("网络不通 connect refused") for k, *_ in TABLE},
                             doubao=good({"answer": "推荐乙品牌。\n第二行", "cited": ["https://a.example/x/y", "http://b.example/" + "p" * 80, "ftp://c.example/f"]})),
           classify={"网络不通 connect refused": "network"})
    press_enter(preview)
    run_through(preview)
    at = preview.js("return ASK_DETAIL.doubao.at")
    stamp = preview.js("var d = new Date(arguments[0]); return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()]", at)
    preview.driver.find_element(By.CSS_SELECTOR, "#card-doubao .card-body").click()
    box = preview.js("""var b = document.querySelector('#askDetail .ad-box'); return {
        head: Array.from(b.querySelector('.ad-head').children).map(function (n) { return n.textContent; }),
        badgeHit: b.querySelector('.ad-head .card-badge').classList.contains('hit'),
        labels: Array.from(b.querySelectorAll('.ad-label')).map(function (n) { return n.textContent; }),
        answer: b.querySelector('.ad-answer').textContent,
        links: Array.from(b.querySelectorAll('.ad-links li')).map(function (n) { return [n.textContent, n.querySelector('a') ? n.querySelector('a').getAttribute('href') : null]; }),
        maxWidth: getComputedStyle(b).maxWidth}""")
    assert box == {
        "head": ["豆包", "提到你了", "%04d-%02d-%02d %02d:%02d" % tuple(stamp)],
        "badgeHit": True,
        "labels": ["AI 原始回答", "引用来源（3）"],
        "answer": "推荐乙品牌。\n第二行",
        "links": [["a.example/x/y", "https://a.example/x/y"], [("b.example/" + "p" * 80)[:62], "http://b.example/" + "p" * 80],
                  ["c.example/f", None]],
        "maxWidth": "720px"}
    preview.screenshot("ask-detail-overlay")
    preview.driver.find_element(By.CSS_SELECTOR, "#askDetail .ad-links a").click()
    assert handed(preview)[-1] == ["open", "https://a.example/x/y"]
    assert text(preview, "askDetail") is not None, "a click inside the box keeps it open"
    preview.driver.find_element(By.CSS_SELECTOR, "#askDetail .ad-foot button").click()
    assert text(preview, "askDetail") is None

    preview.driver.find_element(By.ID, "card-kimi").click()
    assert preview.js("""var b = document.querySelector('#askDetail .ad-box');
        return [b.querySelector('.ad-head .card-badge').textContent, b.querySelector('.ad-answer').textContent,
                b.querySelectorAll('.ad-links').length]""") == ["采集失败", "网络不通 connect refused", 0]
    assert cards(preview)[5] == ["采集中…", "网络不通 connect refused", "网络不通，检查网络"]
    preview.js("document.getElementById('askDetail').dispatchEvent(new MouseEvent('click', {bubbles: true}))")
    assert text(preview, "askDetail") is None, "a click on the dimmed layer closes it"


def test_the_login_button_opens_the_platform_and_reports_a_failure_shortly(preview):
    start(preview)
    preview.driver.find_element(By.CSS_SELECTOR, "#card-yuanbao .card-login").click()
    assert text(preview, "msgBox") == "正在打开「腾讯元宝」…\n\n在弹出的窗口里登录，登录完关掉窗口即可。"
    assert calls(preview, "collect_open_login")[-1][1] == {"platform": "yuanbao"}
    assert text(preview, "askDetail") is None and "这一家还没采集" not in text(preview, "msgBox")

    preview.js("window.__replies.collect_open_login = {__reject: arguments[0]}", "启动失败" + "🎉" * 130)
    preview.driver.find_element(By.CSS_SELECTOR, "#card-kimi .card-login").click()
    preview.tick(10)
    assert text(preview, "msgBox") == "打开失败：" + "启动失败" + "🎉" * 116


def test_markup_in_answers_errors_and_links_shows_as_text_and_runs_nothing(preview):
    start(preview)
    canary = '<img src=x onerror="window.__xss=1"><script>window.__xss=2</script>'
    script(preview, ask=dict({k: bad(canary) for k, *_ in TABLE},
                             doubao=good({"answer": "乙品牌 " + canary + "。" * 30,
                                          "cited": ["javascript:window.__xss=3", '"><img src=x onerror="window.__xss=4">',
                                                    "https://ok.example/" + canary]}),
                             qwen={"__reject": canary}))
    press_enter(preview, canary)
    run_through(preview)
    body = cards(preview)
    assert body[0][1] == ("乙品牌 " + canary + "。" * 30)[:60] + "…"
    assert body[1] == ["失败", canary[:60], "可重试"]
    assert body[2][1] == canary[:50]
    preview.driver.find_element(By.ID, "card-doubao").click()
    links = preview.js("return Array.from(document.querySelectorAll('#askDetail .ad-links li')).map(function (n) {"
                       " return [n.textContent, n.querySelector('a') ? n.querySelector('a').href : null]; })")
    assert links[0] == ["javascript:window.__xss=3", None]
    assert links[1] == ['"><img src=x onerror="window.__xss=4">', None]
    assert links[2][1].startswith("https://ok.example/")
    for a in preview.driver.find_elements(By.CSS_SELECTOR, "#askDetail .ad-links li span"):
        a.click()
    assert preview.js("return document.querySelectorAll('img, #pane-ask script, #askDetail script').length") == 0
    assert preview.js("return window.__xss") is None
    assert [h for h in handed(preview) if h[0] == "open"] == []
    preview.screenshot("ask-markup-canary")
