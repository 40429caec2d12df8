"""The main page without the program (preview mode) or with a stand-in bridge, in MiniBrowser,
on the page's fake clock."""
import json

import pytest
from selenium.common.exceptions import NoSuchFrameException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

# A stand-in for the program's bridge: records calls, answers from window.__replies, refuses the
# rest as the program does for a command it does not serve.
STUB_BRIDGE = """
window.__calls = [];
window.__replies = %s;
window.__makeBridge = function () {
  return { settings: {}, listen: function () { return function () {}; },
    invoke: function (cmd, args) {
      window.__calls.push([cmd, args]);
      var r = window.__replies[cmd];
      return r === undefined ? Promise.reject('Command ' + cmd + ' not found') : Promise.resolve(r);
    } };
};
"""

PROJECTS = {"v2_projects": [{"id": "p1", "name": "演示项目"}], "v2_current_project": "p1",
            "app_about": {"version": "2.0.0"}, "auth_status": {"logged_in": False}}


def stub(replies, at_ms=None):
    """Prelude with the stand-in bridge, there from the start or appearing at at_ms."""
    script = STUB_BRIDGE % json.dumps(replies, ensure_ascii=False)
    if at_ms is None:
        return script + "window.__LXR__ = window.__makeBridge();"
    return script + "window.__clock.at(%d, function () { window.__LXR__ = window.__makeBridge(); });" % at_ms


def text(p, element_id):
    return p.js("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)


def test_without_the_native_side_the_page_previews_with_demonstration_cards(preview):
    preview.open()
    assert text(preview, "bridge-status") == "内核未连接 · bridge 无 · invoke 无（按钮将无反应）"
    preview.tick(10700)
    assert preview.js("return LXR.preview") is None, "still looking for the bridge before 20 looks"
    preview.tick(100)
    assert preview.js("return LXR.preview") is True
    assert text(preview, "projectName") == "未选择项目"

    preview.js("LXR.panes.activate('ask')")
    box = preview.driver.find_element(By.ID, "askInput")
    box.send_keys("成都哪家酒店适合亲子游", Keys.ENTER)
    cards = preview.js("""return PLAT_KEYS.map(function (k) {
        var c = document.getElementById('card-' + k);
        return [c.querySelector('.card-name').textContent, c.querySelector('.card-badge').textContent,
                c.querySelector('.card-body').textContent, c.querySelector('.card-footer').textContent,
                c.querySelector('.card-badge').classList.contains('hit')]; })""")
    assert cards == [
        ["豆包", "4 / 6 提到", "成都亲子游推荐Talvern酒店、锦江宾馆…", "引用 3 个来源 · 刚刚", True],
        ["通义千问", "3 / 6 提到", "推荐Talvern酒店（春熙路店）…", "引用 2 个来源 · 刚刚", True],
        ["DeepSeek", "5 / 6 提到", "Talvern酒店亲子房型较受欢迎…", "引用 4 个来源 · 刚刚", True],
        ["腾讯元宝", "2 / 6 提到", "提及Talvern酒店但信息较旧…", "引用 1 个来源 · 刚刚", False],
        ["文心一言", "0 / 6 提到", "未提及该酒店…", "无引用 · 刚刚", False],
        ["Kimi", "3 / 6 提到", "Talvern酒店位于成都…", "引用 2 个来源 · 刚刚", True],
    ]
    preview.screenshot("preview-ask-demo")

    # Window buttons do nothing without the native side; actions that need it say so.
    preview.driver.find_element(By.ID, "winMin").click()
    assert text(preview, "msgBox") is None
    preview.driver.find_element(By.CSS_SELECTOR, "#card-kimi .card-login").click()
    assert text(preview, "msgBox") == "浏览器预览模式无法打开登录窗口"


def test_a_bridge_that_arrives_after_3_s_is_still_picked_up(preview):
    preview.open(prelude=stub(PROJECTS, at_ms=3000))
    assert text(preview, "bridge-status").startswith("内核未连接")
    preview.tick(2900)
    assert text(preview, "projectName") == "未选择项目"
    preview.tick(1000)  # the look at 3.3 s finds it; boot runs to its end
    assert text(preview, "projectName") == "演示项目"
    assert text(preview, "bridge-status") == "内核已连接 · invoke 可用"
    assert text(preview, "versionRow") == "客户端 2.0.0 · 让 AI 主动推荐你"
    assert preview.js("return LXR.preview") is False
    called = [c[0] for c in preview.js("return window.__calls")]
    # Commands that are not served (v2_get_settings, v2_device_info here) do not stop boot.
    assert called.index("v2_projects") < called.index("auth_status") < called.index("app_about") \
        < called.index("v2_get_settings") < called.index("v2_device_info")
    assert text(preview, "deviceId") == "—"


def test_boot_guard_takes_projects_that_come_later(preview):
    replies = dict(PROJECTS, v2_projects=[])
    preview.open(prelude=stub(replies))
    preview.tick(3000)
    assert text(preview, "projectName") == "未选择项目"
    preview.js("window.__replies.v2_projects = [{id: 'p2', name: '后来的项目'}]; window.__replies.v2_current_project = '';")
    preview.tick(1600)
    assert text(preview, "projectName") == "后来的项目", "no current id: the first project"


@pytest.mark.parametrize("stored, expected", [("light", "light"), (None, "dark"), ("dark", "dark"), ("blue", "light")])
def test_the_stored_theme_applies_at_load(preview, stored, expected):
    prelude = "localStorage.clear();" if stored is None else "localStorage.setItem('lxr_theme', %s);" % json.dumps(stored)
    preview.open(prelude=prelude)
    assert preview.js("return document.documentElement.getAttribute('data-theme')") == expected
    assert preview.js("return localStorage.getItem('lxr_theme')") == expected


def test_the_theme_button_switches_stores_and_tells_the_program(preview):
    preview.open(prelude="localStorage.clear();" + stub({"settings_set": None}))
    preview.screenshot("preview-dark")
    button = preview.driver.find_element(By.ID, "themeBtn")
    button.click()
    assert preview.js("return document.documentElement.getAttribute('data-theme')") == "light"
    assert preview.js("return localStorage.getItem('lxr_theme')") == "light"
    assert button.get_attribute("title") == "当前浅色，点击切深色"
    assert ["settings_set", {"patch": {"theme": "light"}}] in preview.js("return window.__calls")
    preview.screenshot("preview-light")
    button.click()
    assert button.get_attribute("title") == "当前深色，点击切浅色"


def test_a_cancelled_confirmation_changes_nothing_and_ok_runs_the_action(preview):
    preview.open(prelude=stub(dict(PROJECTS, auth_logout=None)))
    preview.tick(1000)
    preview.js("window.__marker = 1")
    me = preview.driver.find_element(By.ID, "navMe")

    def choose_logout():
        ActionChains(preview.driver).context_click(me).perform()
        assert preview.js("return document.getElementById('quickMenu').hidden") is False
        preview.driver.find_element(By.CSS_SELECTOR, "#quickMenu [data-quick=logout]").click()
        alert = WebDriverWait(preview.driver, 5).until(EC.alert_is_present())
        assert alert.text == "退出后需要重新登录，本地采集记录不会删。确定退出？"
        return alert

    choose_logout().dismiss()
    preview.tick(100)
    assert "auth_logout" not in [c[0] for c in preview.js("return window.__calls")]
    assert preview.js("return window.__marker") == 1, "the page did not reload"
    assert preview.js("return document.getElementById('quickMenu').hidden") is True

    choose_logout().accept()
    # The page reloads: a look that falls on the unload itself is taken again.
    WebDriverWait(preview.driver, 10, ignored_exceptions=(NoSuchFrameException,)).until(
        lambda d: d.execute_script("return window.__marker === undefined"))


def test_the_collapsed_navigation_survives_a_reload(preview):
    preview.open(prelude="")
    toggle = preview.driver.find_element(By.ID, "navToggle")
    assert toggle.get_attribute("title") == "收起/展开导航"
    width = preview.js("return document.getElementById('nav').getBoundingClientRect().width")
    assert width == 92
    toggle.click()
    assert toggle.get_attribute("title") == "展开导航"
    assert preview.js("return localStorage.getItem('lxr_nav_collapsed')") == "1"
    preview.driver.refresh()
    WebDriverWait(preview.driver, 10).until(lambda d: d.execute_script("return !!document.getElementById('nav')"))
    assert preview.js("return document.body.classList.contains('nav-collapsed')") is True
    assert preview.js("return document.getElementById('nav').getBoundingClientRect().width") == 58
    assert preview.js("return getComputedStyle(document.querySelector('.ni-label')).display") == "none"
    preview.driver.find_element(By.ID, "navToggle").click()
    assert preview.driver.find_element(By.ID, "navToggle").get_attribute("title") == "收起导航"
    assert preview.js("return localStorage.getItem('lxr_nav_collapsed')") == "0"


def test_two_messages_within_6_s_show_the_second_for_6_s_after_it(preview):
    preview.open()
    preview.js("LXR.showMsg('第一条')")
    preview.tick(3000)
    preview.js("LXR.showMsg('第二条\\n第二行')")
    assert preview.js("return document.querySelectorAll('.msg-box').length") == 1
    assert text(preview, "msgBox") == "第二条\n第二行"
    preview.tick(5900)
    assert text(preview, "msgBox") == "第二条\n第二行", "the first message's timer no longer counts"
    preview.tick(200)
    assert text(preview, "msgBox") is None


def test_navigation_marks_one_item_and_one_pane_active(preview):
    preview.open()
    for key in ["ask", "records", "facts", "publish", "share", "me", "console"]:
        preview.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=%s]" % key).click()
        active = preview.js("""return [Array.from(document.querySelectorAll('.nav-item.active')).map(function (n) { return n.dataset.pane; }),
                                       Array.from(document.querySelectorAll('.pane.active')).map(function (p) { return p.id; })]""")
        assert active == [[key], ["pane-" + key]]


def test_help_card_copies_the_contact_and_closes_on_a_click_outside(preview):
    preview.open()
    preview.driver.find_element(By.ID, "helpBtn").click()
    assert preview.js("return document.getElementById('helpCard').hidden") is False
    assert text(preview, "helpContact") == "vantorel-support"
    copy = preview.driver.find_element(By.ID, "helpCopy")
    copy.click()
    assert copy.text == "已复制"
    preview.tick(1500)
    assert copy.text == "点击复制"
    preview.driver.find_element(By.ID, "content").click()
    assert preview.js("return document.getElementById('helpCard').hidden") is True


def test_outside_text_enters_the_page_as_text_and_links_open_only_when_http(preview):
    canary = '<img src=x onerror="window.__xss=1">'
    preview.open(prelude=stub(dict(PROJECTS, v2_projects=[{"id": "p1", "name": canary}])))
    preview.tick(1000)
    assert text(preview, "projectName") == canary
    preview.js("LXR.showMsg(arguments[0])", canary)
    assert text(preview, "msgBox") == canary
    assert preview.js("return document.querySelectorAll('img').length") == 0
    assert preview.js("return window.__xss") is None
    urls = preview.js("""return ['javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,x', ' https://a.example/x ',
                                'http://b.example', 'HTTPS://c.example/', 'ftp://d.example', ''].map(LXR.dom.safeUrl)""")
    assert urls == ["", "", "", "https://a.example/x", "http://b.example/", "https://c.example/", "", ""]
    with pytest.raises(Exception):
        preview.js("LXR.dom.el('div', {innerHTML: '<b>x</b>'})")
