"""The facts and publish panes in the real program: files imported through the chooser into fact
cards (spreadsheets and short files refused), the share page through the fake cloud, and a
WordPress draft posted to a loopback WordPress whose password stays out of browser storage and
out of the page."""
import json
import time
import zipfile

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

from conftest import Sandbox, wait_until
from loopback_site import loopback_site, basic_auth

WP_PASSWORD = "abcd EFGH 1234 wxyz"


@pytest.fixture
def wordpress(tmp_path):
    site = loopback_site(tmp_path / "wordpress")
    site.reply("GET", "/wp-json/wp/v2/users/me", 200, {"id": 1, "name": "站长小王"})
    site.reply("POST", "/wp-json/wp/v2/posts", 201, {"id": 42, "link": "http://wp.example/?p=42"})
    yield site
    site.close()


@pytest.fixture
def sandbox(tmp_path, cloud):
    sb = Sandbox(tmp_path / "sandbox", cloud)
    sb.env["VANTOREL_SERVICE_SITE"] = "share.vantorel.test"
    sb.env["VANTOREL_LOGIN_URL"] = cloud.base + "/console/login"
    return sb


def text(p, element_id):
    return p.js("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)


def wait_message(p, expected, timeout=10):
    check = expected if callable(expected) else (lambda t: t == expected)
    wait_until(lambda: (lambda t: t is not None and check(t))(text(p, "msgBox")), timeout,
               what="the message %r (now %r)" % (expected, text(p, "msgBox")))
    return text(p, "msgBox")


def open_pane(p, key):
    p.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=%s]" % key).click()


def choose(p, *paths):
    """Picks files in the facts pane's chooser, as the file dialog would."""
    p.driver.file_detector = UselessFileDetector()  # the paths are on this machine: no upload
    p.driver.find_element(By.ID, "factFile").send_keys("\n".join(str(x) for x in paths))


def fact_rows(p):
    return p.js("""return Array.from(document.querySelectorAll('#factList .fact-row:not(.fact-head)')).map(function (r) {
        return Array.from(r.children).map(function (c) { return c.textContent; }); });""")


def sign_in(p):
    assert p.invoke("auth_save_token", {"token": "tok-a", "email": "alice@example.com"})["ok"]
    p.js("LXR.refreshAuth()")
    wait_until(lambda: p.js("return AUTH.logged_in"), 5, what="signed in")


def minimal_xlsx(path):
    """A one-sheet workbook with a price and a certificate in it."""
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                               '<Default Extension="xml" ContentType="application/xml"/>'
                               '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                               '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
        "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                       '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                           'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                           '<sheet name="价目" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
                                    '<row r="1"><c r="A1" t="inlineStr"><is><t>标准间价格 399 元</t></is></c></row>'
                                    '<row r="2"><c r="A2" t="inlineStr"><is><t>卫生许可证 2024 年</t></is></c></row></sheetData></worksheet>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return path


def test_imports_by_the_chooser_become_fact_cards_and_other_files_are_refused(program, tmp_path):
    csv = tmp_path / "报价单.csv"
    csv.write_text("项目,内容\n标准间价格,399元/晚\n家庭房面积,45平米\n更新时间,2024年5月\n", encoding="utf-8")
    short = tmp_path / "空.txt"
    short.write_text("12345", encoding="utf-8")
    workbook = minimal_xlsx(tmp_path / "价目表.xlsx")
    program.wait_boot()
    open_pane(program, "facts")
    assert text(program, "factCount") == "0 条"
    assert program.js("return document.getElementById('factList').hidden") is True
    assert program.js("return document.getElementById('factComplete').hidden") is True

    # Signed out: the pane asks to sign in first and imports nothing.
    choose(program, csv)
    question = WebDriverWait(program.driver, 10).until(EC.alert_is_present())
    assert question.text == "导入资料前建议先登录，数据才能归到你的项目。\n\n现在去登录？"
    question.dismiss()
    time.sleep(0.3)
    assert program.invoke("v2_facts", {"projectId": ""})["value"] == []

    sign_in(program)
    choose(program, csv)
    reply_text = wait_message(program, lambda t: t.startswith("【报价单.csv】已导入\n抽出 "))
    facts = program.invoke("v2_facts", {"projectId": program.js("return ST.currentId")})["value"]
    assert facts, reply_text
    counts = {k: sum(1 for f in facts if f["kind"] == k) for k in ("price", "spec", "evidence", "updated")}
    assert reply_text == "【报价单.csv】已导入\n抽出 %d 条：价格 %d · 规格 %d · 资质 %d · 时效 %d" % (
        len(facts), counts["price"], counts["spec"], counts["evidence"], counts["updated"])
    wait_until(lambda: text(program, "factCount") == "%d 条" % len(facts), 5, what="the fact count")
    rows = fact_rows(program)
    assert len(rows) == len(facts)
    labels = {"price": "价格", "spec": "规格", "evidence": "资质", "updated": "时效"}
    assert [r[0] for r in rows] == [labels.get(f["kind"], f["kind"]) for f in facts]
    assert all(r[2] == "报价单.csv" for r in rows)
    # A price and a year followed by 年, no specification or certificate: two items missing, in order.
    assert text(program, "factComplete") == "还缺 2 项：规格、资质价格 / 规格 / 资质 / 更新时间这四项越全，AI 越可能引用你"
    assert program.js("return document.getElementById('factFile').value") == "", "the chooser is cleared"

    # Spreadsheets are refused by name before reading; a file under 10 characters is empty.
    choose(program, workbook)
    wait_message(program, "【价目表.xlsx】是表格/文档格式，先转成 CSV 或纯文本再导入。\n\nExcel：另存为 CSV\nWord/PDF：导出为纯文本")
    choose(program, short)
    wait_message(program, "【空.txt】内容为空")
    assert len(program.invoke("v2_facts", {"projectId": ""})["value"]) == len(facts)

    # A 3-MB text goes over cut to its first 2,000,000 characters.
    big = tmp_path / "大文件.txt"
    big.write_text(("这一行没有任何要抽取的内容abcdefghij\n" * 120000)[:3000000], encoding="utf-8")
    program.js("""var sendOn = INVOKE; INVOKE = function (cmd, args) {
        if (cmd === 'v2_import_text') window.__sentChars = args.content.length;
        return sendOn(cmd, args); };""")
    choose(program, big)
    wait_message(program, "【大文件.txt】已导入\n抽出 0 条：价格 0 · 规格 0 · 资质 0 · 时效 0", timeout=20)
    assert program.js("return window.__sentChars") == 2000000

    # A specification and a certificate complete the four items.
    cert = tmp_path / "资质.txt"
    cert.write_text("客房规格：45 平米，双床\n我们持有卫生许可证和 ISO9001 认证证书。\n", encoding="utf-8")
    choose(program, cert)
    wait_message(program, lambda t: t.startswith("【资质.txt】已导入"))
    wait_until(lambda: (text(program, "factComplete") or "").startswith("四项齐全"), 5, what="the completeness line")
    assert text(program, "factComplete") == "四项齐全（价格 / 规格 / 资质 / 更新时间）——这四项是被 AI 引用的主要依据，你做对了"
    time.sleep(0.3)
    program.screenshot("facts-pane")


DROP_SCRIPT = """
var zone = document.getElementById('factDrop'), data = new DataTransfer();
arguments[0].forEach(function (f) { data.items.add(new File([f[1]], f[0], {type: 'text/plain'})); });
zone.dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, dataTransfer: data}));
var lit = zone.classList.contains('over');
zone.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: data}));
return [lit, zone.classList.contains('over')];
"""


def test_dropped_files_are_imported_in_order_and_a_spreadsheet_is_refused(program):
    program.wait_boot()
    sign_in(program)
    open_pane(program, "facts")
    program.js("var show = LXR.showMsg; LXR.showMsg = function (t) { window.__shown = (window.__shown || []).concat([t]); show(t); };")
    lit = program.js(DROP_SCRIPT, [["价目.XLSX", "PK"], ["价格.md", "双人套餐价格：299 元，2024年6月更新"]])
    assert lit == [True, False], "the border lights while files are over the zone"
    wait_until(lambda: len(program.js("return window.__shown || []")) == 2, 10, what="both files")
    shown = program.js("return window.__shown")
    assert shown[0].startswith("【价目.XLSX】是表格/文档格式")
    assert shown[1].startswith("【价格.md】已导入\n抽出 ")
    assert program.invoke("v2_facts", {"projectId": ""})["value"][0]["source"] == "价格.md"


def test_the_share_page_comes_from_create_share(program, cloud):
    program.wait_boot()
    open_pane(program, "publish")
    button = program.driver.find_element(By.ID, "shareBtn")
    button.click()
    wait_until(lambda: text(program, "shareResult") == "未登录。先在「我的」里登录账号。", 5, what="signed-out result")
    assert "fail" in program.js("return document.getElementById('shareResult').className")

    sign_in(program)
    cloud.reply("POST", "/rest/v1/rpc/create_share", 200, {"share_id": "ab12"})
    button.click()
    wait_until(lambda: text(program, "shareUrl") == "https://share.vantorel.test/s/ab12", 5, what="the share address")
    assert text(program, "shareResult") == "已生成：https://share.vantorel.test/s/ab12可以复制发给客户，或贴到公众号"
    sent = cloud.requests("POST", "/rest/v1/rpc/create_share")[-1]
    assert sent["body"] == {"p_project_id": program.js("return ST.currentId")}
    assert sent["headers"]["authorization"] == "Bearer tok-a"
    assert button.text == "生成页面" and button.is_enabled()

    cloud.reply("POST", "/rest/v1/rpc/create_share", 404, {"code": "PGRST202"})
    button.click()
    wait_until(lambda: (text(program, "shareResult") or "").startswith("云端还缺 create_share 接口。"), 5,
               what="the missing procedure")
    cloud.reply("POST", "/rest/v1/rpc/create_share", 500, {"message": "boom"})
    button.click()
    wait_until(lambda: text(program, "shareResult") == "生成失败：HTTP 500", 5, what="a failed status")


def fill_wordpress(p, site, user, password):
    for element_id, value in (("wpSite", site), ("wpUser", user), ("wpPass", password)):
        field = p.driver.find_element(By.ID, element_id)
        field.clear()
        field.send_keys(value)


def password_anywhere_in_the_page(p, password):
    """Where the password shows outside the password field's own value: browser storage, the
    markup, the text, any attribute."""
    return p.js("""
        var pass = arguments[0], found = [];
        [localStorage, sessionStorage].forEach(function (s, i) {
          for (var k = 0; k < s.length; k++) {
            var key = s.key(k);
            if ((key + s.getItem(key)).indexOf(pass) >= 0) found.push(['storage', i, key]);
          }
        });
        if (document.documentElement.outerHTML.indexOf(pass) >= 0) found.push(['markup']);
        if (document.body.innerText.indexOf(pass) >= 0) found.push(['text']);
        document.querySelectorAll('*').forEach(function (n) {
          Array.from(n.attributes).forEach(function (a) { if (a.value.indexOf(pass) >= 0) found.push(['attribute', n.id, a.name]); });
        });
        return found;""", password)


def test_a_wordpress_draft_is_posted_and_the_password_stays_native(program, wordpress):
    site = wordpress.base
    program.wait_boot()
    open_pane(program, "publish")

    program.driver.find_element(By.ID, "wpTestBtn").click()
    wait_until(lambda: text(program, "wpResult") == "三栏都要填：站点地址、用户名、应用密码", 5, what="empty fields")

    fill_wordpress(program, site, "editor", WP_PASSWORD)
    program.driver.find_element(By.ID, "wpSaveBtn").click()
    wait_until(lambda: text(program, "wpResult") == "配置已保存到本机（不会上传）。", 5, what="saved")
    assert json.loads(program.js("return localStorage.getItem('lxr_publish_wp')")) == {"site": site, "user": "editor"}
    assert password_anywhere_in_the_page(program, WP_PASSWORD) == []
    stored = (program.sandbox.product_dir / "wp_credentials.json").read_text(encoding="utf-8")
    assert WP_PASSWORD not in stored

    # After a reload the fields are filled again, the password from the native store.
    program.reload()
    open_pane(program, "publish")
    wait_until(lambda: program.js("return document.getElementById('wpPass').value") == WP_PASSWORD, 5,
               what="the password filled from the native store")
    assert program.js("return document.getElementById('wpSite').value") == site
    assert password_anywhere_in_the_page(program, WP_PASSWORD) == []

    program.driver.find_element(By.ID, "wpTestBtn").click()
    wait_until(lambda: text(program, "wpResult") == "连接成功。当前 WP 用户：站长小王", 10, what="the connection test")
    assert basic_auth(wordpress.requests("GET", "/wp-json/wp/v2/users/me")[-1]) == ("editor", WP_PASSWORD)

    # Only failed records: nothing to publish.
    assert program.invoke("v2_add_record", {"question": "失败的问题", "platform": "kimi", "hit": False, "excerpt": "",
                                            "cited": [], "declaredCity": "", "networkRegion": "", "ok": False,
                                            "failCode": "timeout"})["ok"]
    program.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "LXR.bridge.call('v2_records', {projectId: ST.currentId}).then(function (r) { ST.records = r; done(r.length); });")
    publish = program.driver.find_element(By.ID, "wpPublishBtn")
    publish.click()
    wait_until(lambda: text(program, "wpResult") == "还没有采集记录。先去「AI 问答」采一次，采到数据才能发布。", 5,
               what="no record yet")

    question = "成都亲子酒店<推荐>哪家好"
    added = program.invoke("v2_add_record", {"question": question, "platform": "kimi", "hit": True,
                                             "excerpt": "推荐我的第一个项目", "cited": [], "declaredCity": "",
                                             "networkRegion": "", "answerText": "成都适合亲子出游的酒店里，我的第一个项目口碑不错，亲子房很受家长欢迎，早餐丰富，离地铁站也近。"})
    assert added["ok"] and added["value"]["ok"], added
    program.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "LXR.bridge.call('v2_records', {projectId: ST.currentId}).then(function (r) { ST.records = r; done(r.length); });")
    publish.click()
    wait_until(lambda: (text(program, "wpResult") or "").startswith("已发布为草稿"), 10,
               what="the draft (now %r)" % text(program, "wpResult"))
    assert text(program, "wpResult") == ("已发布为草稿（不是直接公开，先在 WP 后台看一眼）。预览：http://wp.example/?p=42"
                                         "确认没问题后，在 WP 后台点「发布」即可。")
    posted = wordpress.requests("POST", "/wp-json/wp/v2/posts")[-1]
    assert basic_auth(posted) == ("editor", WP_PASSWORD)
    draft = posted["body"]
    brand = program.js("return LXR.currentProject().name")
    assert draft["status"] == "draft"
    assert draft["title"].endswith(brand + " 在 AI 里到底怎么说？实测结果")
    assert "<blockquote>成都亲子酒店&lt;推荐&gt;哪家好</blockquote>" in draft["content"]
    assert "<p>我们在 kimi 上问了这样一个问题：</p>" in draft["content"]
    assert "<strong>提到了「" + brand + "」</strong>" in draft["content"]
    assert publish.text == "发布一篇试试" and publish.is_enabled()
    assert password_anywhere_in_the_page(program, WP_PASSWORD) == []
    program.screenshot("publish-pane")
