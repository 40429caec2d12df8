"""The records pane and the tier board on the ask cards in the real program: records are put into
the store's history.jsonl (or added through the bridge), the page reads them with v2_records."""
import datetime
import json
import pathlib
from zoneinfo import ZoneInfo

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import wait_until

SHANGHAI = ZoneInfo("Asia/Shanghai")   # the program's time zone in the sandbox

LOAD = """
var done = arguments[arguments.length - 1];
LXR.records.loadRecords().then(function (list) { done(list.length); }, function (e) { done('failed ' + e); });
"""


def text(p, element_id):
    return p.js("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)


def at(y, mo, d, h, mi, s=0):
    """Milliseconds of a Shanghai local time."""
    return int(datetime.datetime(y, mo, d, h, mi, s, tzinfo=SHANGHAI).timestamp() * 1000)


def record(n, project, question, platform, hit, captured_at, ok=True):
    return {"id": "r%04d" % n, "project_id": project, "question": question, "platform": platform,
            "hit": hit, "captured_at": captured_at, "ok": ok}


def write_history(program, records):
    path = pathlib.Path(program.sandbox.data_dir) / "history.jsonl"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(json.dumps(r, ensure_ascii=False) + "\n" for r in records), encoding="utf-8")


def load(program):
    return program.driver.execute_async_script(LOAD)


def rows(program):
    return program.js("""return Array.prototype.map.call(document.querySelectorAll('#recList .rec-row'), function (r) {
        var rate = r.querySelector('.rate-tag'), tier = r.querySelector('.tier-badge');
        return [r.querySelector('.rec-c0').textContent, r.querySelector('.rec-c1').textContent,
                rate ? [rate.textContent, rate.classList.contains('hit')] : null,
                tier ? [tier.textContent, tier.className] : null, r.querySelector('.rec-c3').textContent]; })""")


def message(program):
    return wait_until(lambda: text(program, "msgBox"), 5, what="a message")


def clear_message(program):
    program.js("var m = document.getElementById('msgBox'); if (m) m.parentNode.removeChild(m);")


def test_the_records_list_groups_questions_newest_first_with_their_tiers(program):
    program.wait_boot()
    pid = program.js("return ST.currentId")
    assert pid
    program.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=records]").click()
    assert program.js("return document.querySelector('#pane-records .pane-sub').textContent") == \
        "问过的都在这儿，可筛选、可导出、可生成分享链接。"
    head = program.js("return Array.prototype.map.call(document.querySelectorAll('#pane-records .rec-head .rec-cell'),"
                      " function (c) { return c.textContent; })")
    assert head == ["最后采集", "问题", "档位 / 提及率", "操作"]

    family = "成都哪家酒店适合亲子游"
    markup = '<img src=x onerror="window.__xss=1">哪家火锅好吃'
    plats = ["doubao", "qwen", "deepseek", "yuanbao", "wenxin", "kimi"]
    history = []
    # 12 records of the family question (3 hits, 2 failures), the newest at 03-05 09:07.
    for i in range(12):
        history.append(record(i, pid, family, plats[i % 6], i in (1, 4, 7), at(2026, 3, 5, 9, 7) - i * 60000,
                              ok=i not in (2, 9)))
    # 8 records of the markup question, none mentioning the brand, newer: it comes first.
    for i in range(8):
        history.append(record(20 + i, pid, markup, plats[i % 6], False, at(2026, 11, 23, 18, 4) - i * 1000))
    # Another project's record is not listed.
    history.append(record(40, "other-project", "别的项目的问题", "kimi", True, at(2026, 12, 1, 8, 0)))
    write_history(program, history)
    assert load(program) == 20

    assert rows(program) == [
        ["11-23 18:04", markup, ["0%", False], ["初步", "tier-badge tier-seed"], "加采"],
        ["03-05 09:07", family, ["25%", True], ["样本偏少", "tier-badge tier-thin"], "加采"],
    ]
    assert program.js("return document.querySelectorAll('img').length") == 0
    assert program.js("return window.__xss") is None

    # "加采" asks the ask road for more samples of that question.
    program.js("window.__more = []; LXR.ask.deepSample = function (q) { window.__more.push(q); };")
    program.driver.find_elements(By.CSS_SELECTOR, "#recList .rec-row button")[1].click()
    assert program.js("return window.__more") == [family]
    program.screenshot("records-pane")


def test_export_and_the_filter_for_answers_without_the_brand(program):
    program.wait_boot()
    program.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=records]").click()
    assert load(program) == 0
    assert rows(program) == [["—", "还没有记录，去 AI 问答问一句", None, None, "—"]]
    for button, expected in (("recOnlyMiss", "还没有记录"), ("recExport", "还没有记录可导出")):
        clear_message(program)
        program.driver.find_element(By.ID, button).click()
        assert message(program) == expected

    # (A successful record needs an answer: the store turns an empty one into a failure.)
    base = {"excerpt": "", "cited": [], "declaredCity": "", "networkRegion": "中国·东八区",
            "answerText": "推荐Talvern酒店，亲子房型很受欢迎，离地铁站也近。"}
    for platform in ("doubao", "qwen"):
        added = program.invoke("v2_add_record", dict(base, question="亲子酒店", platform=platform, hit=True, ok=True))
        assert added["ok"], added
    assert load(program) == 2
    clear_message(program)
    program.driver.find_element(By.ID, "recOnlyMiss").click()
    assert message(program) == "全部记录都提到了你的品牌"

    # A failed record counts as not mentioned; the newest such record is named.
    assert program.invoke("v2_add_record", dict(base, question="亲子酒店", platform="wenxin", hit=False, ok=False,
                                                failCode="timeout"))["ok"]
    assert program.invoke("v2_add_record", dict(base, question="<b>亲子</b>酒店", platform="kimi", hit=False,
                                                ok=True))["ok"]
    wait_until(lambda: load(program) == 4, 5, what="four records")
    clear_message(program)
    program.driver.find_element(By.ID, "recOnlyMiss").click()
    assert message(program) == "未提及的记录共 2 条\n首个：<b>亲子</b>酒店（kimi）"
    assert program.js("return document.querySelectorAll('#msgBox b').length") == 0

    clear_message(program)
    program.driver.find_element(By.ID, "recExport").click()
    shown = message(program)
    assert shown.startswith("已导出到桌面：\n"), shown
    path = pathlib.Path(shown.split("\n", 1)[1])
    assert path.parent == program.sandbox.home / "Desktop" and path.suffix == ".csv"
    assert path.read_text(encoding="utf-8-sig").count("亲子酒店") == 3

    # A desktop that cannot be written to: the error is shown.
    for f in path.parent.iterdir():
        f.unlink()
    path.parent.rmdir()
    (program.sandbox.home / "Desktop").write_text("not a folder")
    clear_message(program)
    program.driver.find_element(By.ID, "recExport").click()
    assert message(program).startswith("导出失败：")


def test_the_tier_board_follows_the_question_box(program):
    program.wait_boot()
    pid = program.js("return ST.currentId")
    q = "成都哪家酒店适合亲子游"
    t = at(2026, 6, 1, 12, 0)
    history, n = [], 0

    def add(platform, count, hits, ok=True):
        nonlocal n
        for i in range(count):
            n += 1
            history.append(record(n, pid, q, platform, i < hits, t - n * 1000, ok=ok))

    add("doubao", 1, 1)                  # one sample
    add("qwen", 9, 5)                    # nine
    add("deepseek", 10, 10)              # ten
    add("yuanbao", 5, 0, ok=False)       # five failures, no success
    add("kimi", 2, 1)
    add("kimi", 3, 0, ok=False)
    write_history(program, history)
    assert load(program) == len(history)

    program.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=ask]").click()
    program.js("window.__more = []; window.__detail = [];"
               "LXR.ask.deepSample = function (q) { window.__more.push(q); };"
               "LXR.ask.showDetail = LXR.ask.showAskDetail = function (k) { window.__detail.push(k); };")
    box = program.driver.find_element(By.ID, "askInput")
    box.send_keys(q)
    cards = program.js("""return PLAT_KEYS.map(function (k) {
        var c = document.getElementById('card-' + k), more = c.querySelector('.tier-more');
        return [c.querySelector('.card-badge').textContent, c.querySelector('.card-badge').className,
                c.querySelector('.card-tier').textContent.replace(more ? more.textContent : '', ''),
                more ? more.textContent : null, c.querySelector('.card-footer').textContent]; })""")
    assert cards == [
        ["初步", "card-badge tier-seed", "N=1 · 再采 1 条出参考值", None, "1 / 1 次提到"],
        ["样本偏少", "card-badge tier-thin", "56%27–81% · N=9", "再采 1 条出正式结论 →", "5 / 9 次提到"],
        ["正式", "card-badge tier-full", "100%72–100% · N=10", None, "10 / 10 次提到"],
        ["初步", "card-badge tier-seed", "N=0 · 再采 2 条出参考值", None, "尚未采集"],
        ["初步", "card-badge tier-seed", "N=0 · 再采 2 条出参考值", None, "尚未采集"],
        ["样本偏少", "card-badge tier-thin", "50%9–91% · N=2", "再采 8 条出正式结论 →", "1 / 2 次提到"],
    ]
    # The interval bar spans lo..hi with the mark at the rate.
    bar = program.js("var c = document.getElementById('card-qwen');"
                     "return [c.querySelector('.tier-range').style.left, c.querySelector('.tier-range').style.width,"
                     " c.querySelector('.tier-mark').style.left];")
    assert bar == ["27%", "54%", "56%"]
    program.screenshot("ask-tier-board")

    # The link asks for more samples of the question without opening the card's answer.
    program.driver.find_element(By.CSS_SELECTOR, "#card-qwen .tier-more").click()
    assert program.js("return [window.__more, window.__detail]") == [[q], []]

    # Another question: the board follows each change of the box.
    box.send_keys("？")
    assert program.js("return document.querySelector('#card-deepseek .card-badge').textContent") == "初步"
    assert program.js("return document.querySelector('#card-deepseek .card-footer').textContent") == "尚未采集"
    # An empty box: every badge waits; tier lines and footers stay.
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.BACKSPACE)
    assert program.js("return PLAT_KEYS.map(function (k) {"
                      " return document.querySelector('#card-' + k + ' .card-badge').textContent; })") == ["待检测"] * 6
    assert program.js("return document.querySelector('#card-deepseek .card-footer').textContent") == "尚未采集"


def test_without_the_native_side_and_with_failing_commands(preview):
    preview.open()
    preview.js("LXR.panes.activate('records')")
    assert text(preview, "recList") == "还没有采集记录。去「AI 问答」问一句，结果会出现在这里。"
    preview.driver.find_element(By.ID, "recExport").click()
    assert text(preview, "msgBox") == "导出：仅客户端内可用"
    preview.driver.find_element(By.ID, "recOnlyMiss").click()
    assert text(preview, "msgBox") == "还没有记录"

    # A bridge whose every command fails: the list is empty, an export shows the error.
    preview.js("window.__calls = []; window.__LXR__ = { invoke: function (cmd, args) {"
               " window.__calls.push([cmd, args]); return Promise.reject('磁盘<坏了>'); } }; LXR.bridge.look();")
    assert load(preview) == 0
    assert rows(preview) == [["—", "还没有记录，去 AI 问答问一句", None, None, "—"]]
    preview.js("ST.currentId = 'p1'; ST.records = [{question: 'q', platform: 'kimi', hit: true}];")
    preview.driver.find_element(By.ID, "recExport").click()
    assert text(preview, "msgBox") == "导出失败：磁盘<坏了>"
    assert preview.js("return window.__calls") == [["v2_records", {"projectId": "", "limit": 500}],
                                                   ["v2_export_csv", {"projectId": "p1"}]]
