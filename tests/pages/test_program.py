"""The main page in the real program: real bridge, dispatcher and files in a temporary sandbox,
the frameless window under a window manager."""
import subprocess
import time

from selenium.webdriver.common.by import By

from conftest import wait_until


def text(p, element_id):
    return p.js("var e = document.getElementById(arguments[0]); return e ? e.textContent : null;", element_id)


def test_boot_shows_the_default_project_and_a_connected_page(program):
    program.wait_boot()
    assert text(program, "projectName") == "我的第一个项目"
    assert text(program, "bridge-status") == "内核已连接 · invoke 可用"
    assert text(program, "versionRow") == "客户端 2.0.0 · 让 AI 主动推荐你"
    # Commands not served yet or ever are refused like any failed command; the page carries on.
    assert program.invoke("v2_get_settings") == {"ok": False, "error": "Command v2_get_settings not found"}
    wait_until(lambda: program.js("return document.getElementById('consoleCover').hidden"), 10,
               what="the console frame")
    time.sleep(0.5)
    program.screenshot("main-page")
    program.driver.find_element(By.CSS_SELECTOR, ".nav-item[data-pane=ask]").click()
    program.driver.find_element(By.ID, "themeBtn").click()
    time.sleep(0.3)
    program.screenshot("main-page-ask-light")


def test_the_window_capability_gates_built_in_operations_only(program):
    program.wait_boot()
    refused = program.invoke("plugin:window|set_position", {"x": 0, "y": 0})
    assert refused == {"ok": False, "error": 'window.set_position not allowed on window "main"'}
    assert program.invoke("plugin:window|is_maximized") == {"ok": True, "value": False}
    assert program.invoke("plugin:app|version") == {"ok": True, "value": "2.0.0"}
    assert program.invoke("app_about")["ok"] is True


def test_window_buttons_maximise_minimise_and_hide_the_window(need_window_manager, program):
    program.wait_boot()
    wid = program.x_window()
    assert "viewable" in program.x_state(wid)
    program.driver.find_element(By.ID, "winMax").click()
    wait_until(lambda: "maximized" in program.x_state(wid), 10, what="maximised")
    program.driver.find_element(By.ID, "winMax").click()
    wait_until(lambda: "maximized" not in program.x_state(wid), 10, what="restored")

    # A minimised or hidden window draws no frames: its buttons are pressed without waiting for one.
    program.js("setTimeout(function () { document.getElementById('winMin').click(); }, 0)")
    wait_until(lambda: "hidden" in program.x_state(wid), 10, what="minimised")
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10, check=False)
    wait_until(lambda: "hidden" not in program.x_state(wid), 10, what="shown again")

    program.js("setTimeout(function () { document.getElementById('winClose').click(); }, 0)")
    wait_until(lambda: "viewable" not in program.x_state(wid), 10, what="hidden")
    assert program.invoke("plugin:window|is_visible") == {"ok": True, "value": False}


def test_pressing_on_the_drag_region_moves_the_window_and_a_double_click_maximises(need_window_manager, program):
    program.wait_boot()
    wid = program.x_window()
    x, y, w, h = program.x_geometry(wid)
    rect = program.js("var r = document.getElementById('dragRegion').getBoundingClientRect();"
                      "return [r.left, r.top, r.width, r.height];")
    px, py = int(x + rect[0] + rect[2] / 2), int(y + rect[1] + rect[3] / 2)
    subprocess.run(["xdotool", "mousemove", "--sync", str(px), str(py), "mousedown", "1"], timeout=10, check=True)
    time.sleep(0.4)  # the press reaches the program through the page
    for step in range(1, 11):
        subprocess.run(["xdotool", "mousemove", "--sync", str(px - 12 * step), str(py + 8 * step)], timeout=10)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mouseup", "1"], timeout=10, check=True)
    moved = wait_until(lambda: (lambda g: g if g and (g[0], g[1]) != (x, y) else None)(program.x_geometry(wid)),
                       10, what="the window to move")
    assert abs((moved[0] - x) - (-120)) <= 4 and abs((moved[1] - y) - 80) <= 4, (x, y, moved)
    assert (moved[2], moved[3]) == (w, h)

    nx, ny = px - 120, py + 80
    subprocess.run(["xdotool", "mousemove", str(nx), str(ny), "click", "--repeat", "2", "--delay", "80", "1"],
                   timeout=10, check=True)
    wait_until(lambda: "maximized" in program.x_state(wid), 10, what="maximised by a double click")


def test_a_project_named_like_markup_shows_as_text_and_runs_nothing(program):
    program.wait_boot()
    canary = '<img src=x onerror="window.__xss=1;document.title=\'XSS\'">'
    added = program.invoke("v2_add_project", {"name": canary, "url": "", "formType": "", "industry": "", "city": ""})
    assert added["ok"], added
    assert program.invoke("v2_set_current_project", {"id": added["value"]["id"]})["ok"]
    program.reload()
    assert text(program, "projectName") == canary
    assert program.js("return document.querySelectorAll('img').length") == 0
    assert program.js("return window.__xss") is None
    program.driver.find_element(By.ID, "projectPill").click()
    assert text(program, "projectMenuName") == canary
    program.screenshot("main-page-markup-project")
