"""The page's own notices (bell, badge, panel, quiet hours, daily pop-ups, praise) in MiniBrowser on
the page's fake clock, in the Asia/Shanghai time zone (UTC+8: UTC midnight is 08:00 there)."""
import datetime
import json
import time

import pytest
from selenium.webdriver.common.by import By

SHANGHAI = datetime.timezone(datetime.timedelta(hours=8))


def at(preview, y, mo, d, h, mi):
    """Moves the page's clock to a local (UTC+8) time."""
    ms = int(datetime.datetime(y, mo, d, h, mi, tzinfo=SHANGHAI).timestamp() * 1000)
    preview.js("window.__clock.set(arguments[0])", ms)


def open_page(preview, prelude="localStorage.clear();"):
    preview.open(prelude=prelude)
    assert preview.js("return new Date(2026, 0, 1).getTimezoneOffset()") == -480, "run with TZ=Asia/Shanghai"
    preview.tick(100)


def add(preview, title, text="", silent=False, type_="todo"):
    return preview.js("return LXR.notices.F6Add(arguments[0], arguments[1], arguments[2], {silent: arguments[3]})",
                      type_, title, text, silent)


def message(preview):
    return preview.js("var b = document.getElementById('msgBox'); return b ? b.textContent : null;")


def clear_message(preview):
    preview.js("var b = document.getElementById('msgBox'); if (b) b.remove();")


def stored(preview, key):
    return json.loads(preview.js("return localStorage.getItem(arguments[0])", key) or "null")


def badge(preview):
    return preview.js("var b = document.getElementById('bellBadge'); return b.hidden ? null : b.textContent;")


QUIET_CASES = [
    # stored quiet hours, local time, pops up
    (None, (23, 30), False),
    (None, (8, 0), True),
    (None, (7, 59), False),
    (None, (21, 59), True),
    ('{"on":false,"from":"22:00","to":"08:00"}', (23, 30), True),
    ("not json", (23, 30), True),
    ('{"on":true,"from":"12:00","to":"13:30"}', (12, 30), False),
    ('{"on":true,"from":"12:00","to":"13:30"}', (13, 30), True),
]


@pytest.mark.parametrize("quiet, hm, pops", QUIET_CASES)
def test_quiet_hours_keep_a_notice_in_the_list_without_a_pop_up(preview, quiet, hm, pops):
    prelude = "localStorage.clear();"
    if quiet is not None:
        prelude += "localStorage.setItem('lxr_notify_quiet', %s);" % json.dumps(quiet)
    open_page(preview, prelude)
    at(preview, 2026, 3, 7, *hm)
    nid = add(preview, "复查排名", "三家平台排名下降")
    listed = stored(preview, "lxr_notifications")
    assert [n["id"] for n in listed] == [nid]
    assert listed[0]["title"] == "复查排名" and listed[0]["read"] is False
    assert badge(preview) == "1"
    if pops:
        assert message(preview) == "【待办】复查排名\n三家平台排名下降"
        assert stored(preview, "lxr_notify_pop_date")["n"] == 1
    else:
        assert message(preview) is None
        assert stored(preview, "lxr_notify_pop_date") is None


def test_three_pop_ups_a_utc_day_then_none_until_utc_midnight(preview):
    open_page(preview)
    at(preview, 2026, 3, 7, 8, 0)  # 00:00 UTC on 7 March
    popped = []
    for i in range(5):
        clear_message(preview)
        add(preview, "第%d条" % (i + 1), silent=(i == 1))
        popped.append(message(preview))
    # A silent notice neither pops up nor counts.
    assert popped == ["【待办】第1条", None, "【待办】第3条", "【待办】第4条", None]
    assert stored(preview, "lxr_notify_pop_date") == {"date": "2026-03-07", "n": 3}
    assert len(stored(preview, "lxr_notifications")) == 5

    at(preview, 2026, 3, 8, 7, 59)  # still 7 March in UTC
    clear_message(preview)
    add(preview, "清晨")
    assert message(preview) is None

    at(preview, 2026, 3, 8, 8, 0)  # UTC midnight: the count restarts
    add(preview, "新的一天", "描述", type_="praise")
    assert message(preview) == "【喜报】新的一天\n描述"
    assert stored(preview, "lxr_notify_pop_date") == {"date": "2026-03-08", "n": 1}


def test_201_notices_keep_200_the_panel_shows_50_and_the_badge_99_plus(preview):
    open_page(preview)
    at(preview, 2026, 3, 7, 9, 5)
    preview.js("for (var i = 1; i <= 201; i++) LXR.notices.F6Add('rank', '异动 ' + i, '', {silent: true});")
    kept = stored(preview, "lxr_notifications")
    assert len(kept) == 200
    assert kept[0]["title"] == "异动 201" and kept[-1]["title"] == "异动 2"
    assert badge(preview) == "99+"
    assert preview.js("return document.getElementById('bellBtn').classList.contains('has-unread')") is True

    preview.driver.find_element(By.ID, "bellBtn").click()
    items = preview.js("""return Array.prototype.map.call(document.querySelectorAll('#noticeList .np-item'),
        function (n) { return [n.querySelector('.np-tag').textContent, n.querySelector('.np-title').textContent,
                               n.querySelector('.np-time').textContent, n.classList.contains('unread')]; });""")
    assert len(items) == 50
    assert items[0] == ["异动", "异动 201", "3-7 09:05", True]

    # A click on an entry marks it read; "全部标为已读" marks all; the badge follows.
    preview.driver.find_elements(By.CSS_SELECTOR, "#noticeList .np-item")[0].click()
    assert stored(preview, "lxr_notifications")[0]["read"] is True
    assert preview.js("return document.getElementById('noticePanel').hidden") is False
    assert badge(preview) == "99+"
    preview.driver.find_element(By.ID, "noticeReadAll").click()
    assert badge(preview) is None
    assert all(n["read"] for n in stored(preview, "lxr_notifications"))
    assert preview.js("return document.getElementById('bellBtn').classList.contains('has-unread')") is False


def test_the_stored_list_shows_at_start_and_the_panel_opens_and_closes(preview):
    now = int(datetime.datetime(2026, 3, 7, 10, 0, tzinfo=SHANGHAI).timestamp() * 1000)
    notices = [
        {"id": "n1", "type": "praise", "title": "AI 提到你了：豆包", "desc": "「Talvern酒店」出现在回答里。", "link": "",
         "at": now - 60000, "read": False},
        {"id": "n2", "type": "expire", "title": "有新版本 v2.1.0", "desc": "修复问题、增加功能\n到「我的」里可以一键更新。",
         "link": "", "at": now - 3600000, "read": False},
        {"id": "n3", "type": "mystery", "title": "<img src=x onerror=\"window.__xss=1\">", "desc": "", "link": "",
         "at": now - 86400000, "read": True},
        {"id": "n4", "type": "review", "title": "审核通过", "desc": "", "link": "", "at": now - 2 * 86400000,
         "read": True},
        {"id": "n5", "type": "todo", "title": "今日 3 件事", "desc": "问一遍核心问题", "link": "",
         "at": now - 3 * 86400000, "read": True},
    ]
    open_page(preview, "localStorage.clear(); localStorage.setItem('lxr_notifications', %s);"
              % json.dumps(json.dumps(notices, ensure_ascii=False), ensure_ascii=False))
    assert badge(preview) == "2", "the stored unread count shows at once"
    assert preview.js("return document.getElementById('noticePanel').hidden") is True

    preview.driver.find_element(By.ID, "bellBtn").click()
    rows = preview.js("""return Array.prototype.map.call(document.querySelectorAll('#noticeList .np-item'),
        function (n) { var d = n.querySelector('.np-desc');
                       return [n.querySelector('.np-tag').textContent, n.querySelector('.np-title').textContent,
                               d ? d.textContent : null]; });""")
    assert rows[2] == ["待办", '<img src=x onerror="window.__xss=1">', None], "unknown type as todo, title as text"
    assert preview.js("return document.querySelectorAll('#noticeList img').length") == 0
    assert preview.js("return window.__xss") is None
    assert rows[1][0] == "到期" and rows[0][0] == "喜报" and rows[3][0] == "审核"
    time.sleep(0.8)  # a real frame is painted before the picture
    preview.screenshot("notice-panel-open")

    # The bell toggles; a click outside the panel and the bell closes it.
    preview.driver.find_element(By.ID, "bellBtn").click()
    assert preview.js("return document.getElementById('noticePanel').hidden") is True
    preview.driver.find_element(By.ID, "bellBtn").click()
    assert preview.js("return document.getElementById('noticePanel').hidden") is False
    preview.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=records]").click()
    assert preview.js("return document.getElementById('noticePanel').hidden") is True


@pytest.mark.parametrize("value", ["{broken", '{"a": 1}', "null"])
def test_an_unreadable_stored_list_counts_as_empty(preview, value):
    open_page(preview, "localStorage.clear(); localStorage.setItem('lxr_notifications', %s);" % json.dumps(value))
    assert badge(preview) is None
    preview.driver.find_element(By.ID, "bellBtn").click()
    assert preview.js("return document.getElementById('noticeList').textContent") == "还没有通知"


def test_when_storage_refuses_writes_the_list_and_the_pop_up_count_live_in_memory(preview):
    open_page(preview, "localStorage.clear(); Storage.prototype.setItem = function () { throw new Error('quota'); };")
    at(preview, 2026, 3, 7, 9, 0)
    shown = []
    for i in range(4):
        clear_message(preview)
        add(preview, "第%d条" % (i + 1))
        shown.append(message(preview))
    assert shown == ["【待办】第1条", "【待办】第2条", "【待办】第3条", None]
    assert badge(preview) == "4"
    assert preview.js("return localStorage.length") == 0
    preview.driver.find_element(By.ID, "bellBtn").click()
    assert preview.js("return document.querySelectorAll('#noticeList .np-item').length") == 4


PRAISE_CASES = [
    # hit, earlier hit, added
    (True, False, True),
    (True, None, True),
    (True, True, False),
    (False, False, False),
    (False, True, False),
]


@pytest.mark.parametrize("hit, earlier, added", PRAISE_CASES)
def test_praise_only_when_the_answer_newly_mentions_the_brand(preview, hit, earlier, added):
    open_page(preview)
    at(preview, 2026, 3, 7, 15, 0)
    preview.js("LXR.notices.f6OnCollect('Talvern酒店', '豆包', arguments[0], arguments[1])", hit, earlier)
    kept = stored(preview, "lxr_notifications") or []
    if not added:
        assert kept == [] and message(preview) is None
        return
    assert [(n["type"], n["title"], n["desc"]) for n in kept] == [
        ("praise", "AI 提到你了：豆包", "问你品牌相关问题时，「Talvern酒店」出现在回答里。这是可对外说的证据。")]
    assert message(preview) == "【喜报】AI 提到你了：豆包\n问你品牌相关问题时，「Talvern酒店」出现在回答里。这是可对外说的证据。"
    n = kept[0]
    assert n["id"].startswith("n%d" % n["at"]) and len(n["id"]) == len("n%d" % n["at"]) + 4
    assert sorted(n) == ["at", "desc", "id", "link", "read", "title", "type"]


def test_praise_without_a_brand_names_your_brand(preview):
    open_page(preview)
    at(preview, 2026, 3, 7, 15, 0)
    preview.js("LXR.notices.f6OnCollect('', 'Kimi', true, false)")
    assert stored(preview, "lxr_notifications")[0]["desc"] == "问你品牌相关问题时，「你的品牌」出现在回答里。这是可对外说的证据。"


def test_in_the_program_a_praise_pops_up_in_the_page_and_stays_listed_after_a_reload(program):
    program.wait_boot()
    program.js("localStorage.setItem('lxr_notify_quiet', JSON.stringify({on: false, from: '22:00', to: '08:00'}));")
    # The shell refuses the main window a system notification; the message in the page shows anyway.
    program.js("LXR.notices.f6OnCollect('Talvern酒店', LXR.platName('doubao'), true, false)")
    assert message(program) == "【喜报】AI 提到你了：豆包\n问你品牌相关问题时，「Talvern酒店」出现在回答里。这是可对外说的证据。"
    program.reload()
    assert badge(program) == "1"
    program.driver.find_element(By.ID, "bellBtn").click()
    assert program.js("return document.querySelector('#noticeList .np-title').textContent") == "AI 提到你了：豆包"
    time.sleep(0.5)
    program.screenshot("notice-panel-program")
