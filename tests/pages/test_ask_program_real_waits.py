"""The ask pane over the six loopback platforms with the collection's real waits (no timing
overrides): every answer comes long after its call, which is how a user meets the collector. The
cards fill, the records are written, and the program is still running at the end."""
import json
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import process_gone, wait_until
from test_ask_program import PAGES, QUESTION, open_ask_pane_signed_in, program_on_chat_site


@pytest.fixture
def program_with_real_waits(sandbox, tmp_path):
    for name in ("VANTOREL_COLLECT_NAV_WAIT_MS", "VANTOREL_COLLECT_PAUSE_MS", "VANTOREL_COLLECT_POLL_MS",
                 "VANTOREL_COLLECT_POLL_LIMIT_MS"):
        sandbox.env.pop(name, None)
    with program_on_chat_site(sandbox, tmp_path, {}) as p:
        yield p


def test_six_platforms_with_the_real_waits_fill_the_cards_and_the_program_lives_on(program_with_real_waits):
    program = program_with_real_waits
    open_ask_pane_signed_in(program)
    pid = program.pid()

    started = time.monotonic()
    program.driver.find_element(By.ID, "askInput").send_keys(QUESTION, Keys.ENTER)
    # Looked at rarely, so that the program sees quiet spells of more than ten seconds.
    wait_until(lambda: program.js("return ASK_LOCK === false && document.getElementById('askProgress').textContent")
               == "完成 6 / 6", timeout=540, step=15, what="the run over six platforms")
    assert time.monotonic() - started > 60, "the real waits were not in force"
    assert not process_gone(pid), "the program died during the run"

    cards = program.js("""return PLAT_KEYS.map(function (k) { var c = document.getElementById('card-' + k);
        return [k, c.querySelector('.card-body').textContent]; })""")
    for key, body in cards:
        if key == "wenxin":
            assert body.startswith("未找到输入框"), body
        else:
            assert "以下是推荐：" in body, (key, body)
    program.screenshot("ask-filled-real-waits")

    lines = (program.sandbox.data_dir / "history.jsonl").read_text(encoding="utf-8").splitlines()
    records = [json.loads(line) for line in lines if line.strip()]
    assert sorted(r["platform"] for r in records) == sorted(PAGES)
    assert [r["platform"] for r in records if not r["ok"]] == ["wenxin"]

    # Still answering after the run.
    assert program.invoke("jobs_usage", {})["ok"]
    assert not process_gone(pid)
