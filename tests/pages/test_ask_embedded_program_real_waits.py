"""The embedded road over the loopback fixture chat site with its real waits (4.5 s for a page to
settle, polls 3 s apart, 85 s at most for an answer): the page that never loads is waited for the
whole 85 s, the page that never answers until its text stays still; both are shown and counted as
failures, and the program lives on."""
import time

from conftest import process_gone
from test_ask_embedded_program import (check_cards_whole, check_failures_shown_and_stored,
                                       program_with_two_failing_platforms, run_all_six)


def test_failed_pages_with_the_real_waits_show_as_failures(sandbox):
    with program_with_two_failing_platforms(sandbox) as (p, site):
        pid = p.pid()
        started = time.monotonic()
        summary = run_all_six(p, "", timeout=540)
        # Five platforms of at least 4.5 + 0.6 + 0.8 + 12 s, one of 85 s, and the pauses between.
        assert time.monotonic() - started > 85 + 5 * 17.9, "the real waits were not in force"
        assert not process_gone(pid), "the program died during the run"
        check_failures_shown_and_stored(p, site, summary)
        check_cards_whole(p, "right after the run", "ask-embedded-real-waits")
        assert p.invoke("app_about")["ok"]
