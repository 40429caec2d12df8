"""The connection-failure page in MiniBrowser on the fake clock: its hint line, the retry by hand and
after 5 s against a loopback target that comes back, the site link and the support values."""
import http.server
import threading
import time
import urllib.parse

import pytest
from selenium.webdriver.common.by import By

from conftest import RELOADING, free_port, wait_until

TITLE = "Vantorel · 连接中"


class Target:
    """A loopback page that answers only once started (the service coming back), optionally slowly."""

    def __init__(self, delay=0.0):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d/back.html" % self.port
        self.delay = delay
        self.server = None

    def start(self):
        delay = self.delay

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                time.sleep(delay)
                body = "<!doctype html><meta charset=utf-8><title>回来了</title><p>服务恢复</p>".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()


@pytest.fixture
def target():
    t = Target()
    yield t
    t.close()


def text(p, element_id):
    return p.js("return document.getElementById(arguments[0]).textContent", element_id)


def query(url, code=None):
    q = {"url": url}
    if code is not None:
        q["code"] = code
    return urllib.parse.urlencode(q)


def test_without_a_query_the_hint_is_empty_and_nothing_is_retried(preview):
    preview.open("offline.html")
    assert preview.driver.title == TITLE
    assert text(preview, "targetLine") == ""
    preview.driver.find_element(By.ID, "retryBtn").click()
    assert text(preview, "retryText") == "重新连接"
    assert preview.js("return document.getElementById('retrySpinner').hidden") is True
    preview.tick(12000)
    assert preview.driver.title == TITLE and preview.driver.current_url.endswith("/offline.html")
    # The site link and the support values (the page's defaults: no program here).
    link = preview.driver.find_element(By.ID, "siteLink")
    assert (link.text, link.get_attribute("href"), link.get_attribute("target")) == \
        ("打开官网 www.vantorel.example", "https://www.vantorel.example/", "_blank")
    assert [text(preview, i) for i in ("contactPhone", "contactChat", "contactEmail")] == \
        ["400-000-0000", "vantorel-support", "support@vantorel.example"]
    assert preview.js("return document.querySelectorAll('.box-title')[1].textContent") == '这也是你和"网页套壳"不一样的地方'


def test_the_page_comes_back_to_its_target_5_s_after_loading(preview, target):
    preview.open("offline.html", query=query(target.url, "502"))
    assert text(preview, "targetLine") == "目标地址：" + target.url + "（代码 502）"
    preview.screenshot("offline-page")
    entries = preview.js("return history.length")
    preview.tick(4900)
    assert preview.driver.title == TITLE
    target.start()  # the service is back
    preview.tick(200)
    wait_until(lambda: preview.driver.title == "回来了", 10, what="the target page", ignoring=RELOADING)
    assert preview.driver.current_url == target.url
    assert preview.js("return history.length") == entries, "the page was replaced, not added to the history"


def test_retrying_by_hand_shows_the_spinner_and_replaces_the_page(preview):
    slow = Target(delay=1.5)
    slow.start()
    try:
        preview.open("offline.html", query=query(slow.url))
        assert text(preview, "targetLine") == "目标地址：" + slow.url
        entries = preview.js("return history.length")
        # Clicked from a script that reads the button at once: a WebDriver click would wait for the load.
        shown = preview.js("document.getElementById('retryBtn').click();"
                           "return [document.getElementById('retryText').textContent,"
                           "        document.getElementById('retrySpinner').hidden];")
        assert shown == ["连接中", False]
        wait_until(lambda: preview.driver.title == "回来了", 10, what="the target page", ignoring=RELOADING)
        assert preview.js("return history.length") == entries
    finally:
        slow.close()


@pytest.mark.parametrize("url", ["javascript:document.title='XSS'", "file:///etc/hostname",
                                 "data:text/html,<title>XSS</title>", "//127.0.0.1/relative"])
def test_only_http_addresses_are_retried_and_the_address_shows_as_text(preview, url):
    preview.open("offline.html", query=query(url + '"><img src=x onerror="document.title=1">', "<b>7</b>"))
    assert text(preview, "targetLine") == "目标地址：" + url + '"><img src=x onerror="document.title=1">（代码 <b>7</b>）'
    assert preview.js("return document.querySelectorAll('img, b#x, .target b').length") == 0
    preview.driver.find_element(By.ID, "retryBtn").click()
    preview.tick(6000)
    time.sleep(0.3)
    assert preview.driver.title == TITLE
    assert text(preview, "retryText") == "重新连接"


DESKTOP_BRIDGE = """
window.__opened = [];
window.lxrDesktop = { openExternal: function (u) { window.__opened.push(u); } };
window.__LXR__ = { settings: { serviceSite: 'site.vantorel.test', supportPhone: '010-1234', supportContact: 'vx-id',
                               supportEmail: 'help@vantorel.test' } };
"""


def test_a_desktop_bridge_takes_over_the_site_link_and_settings_name_the_contacts(preview):
    preview.open("offline.html", prelude=DESKTOP_BRIDGE)
    handles = preview.driver.window_handles
    link = preview.driver.find_element(By.ID, "siteLink")
    assert link.text == "打开官网 site.vantorel.test"
    link.click()
    assert preview.js("return window.__opened") == ["https://site.vantorel.test/"]
    assert preview.driver.window_handles == handles, "no window of its own"
    assert [text(preview, i) for i in ("contactPhone", "contactChat", "contactEmail")] == \
        ["010-1234", "vx-id", "help@vantorel.test"]


def test_close_closes_the_window(preview):
    # A window whose history holds more than its page closes only when a script opened it, so the
    # page is opened from another one (MiniBrowser's first page is about:blank).
    preview.open("offline.html")
    first = preview.driver.current_window_handle
    preview.js("var a = document.createElement('a'); a.id = 'opener'; a.href = location.href; a.target = '_blank';"
               "a.textContent = 'open'; document.body.prepend(a);")
    preview.driver.find_element(By.ID, "opener").click()
    popup = wait_until(lambda: [h for h in preview.driver.window_handles if h != first], 10, what="the page's window")[0]
    preview.driver.switch_to.window(popup)
    wait_until(lambda: preview.driver.title == TITLE, 10, what="the page", ignoring=RELOADING)
    preview.driver.find_element(By.ID, "closeBtn").click()
    wait_until(lambda: popup not in preview.driver.window_handles, 10, what="the window to close")
    preview.driver.switch_to.window(first)
