"""Muted text (hints, card footers, the drop-zone hint, table heads, notes) is readable: every element
whose text is drawn in the muted ink reaches 4.5:1 against what lies under it, in the main page's dark
and light themes and on the reminder-settings and connection-failure pages. The ratio is WCAG's, from
the relative luminance of the computed text colour and of the computed backgrounds of the element and
its ancestors laid over each other."""
import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

MINIMUM = 4.5

# [[selector of the element, text, ratio]] for every element with text of its own drawn in `ink`
# (a CSS colour; the main page passes its muted role). Texts in hidden panes count as well.
MEASURE = """
var ink = arguments[0];
function rgba(text) {
  var m = /rgba?\\(([^)]*)\\)/.exec(text);
  var p = m ? m[1].split(',').map(parseFloat) : [0, 0, 0, 0];
  return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
}
function over(top, under) {
  var a = top[3];
  return [0, 1, 2].map(function (i) { return top[i] * a + under[i] * (1 - a); }).concat([1]);
}
function luminance(c) {
  var l = c.slice(0, 3).map(function (v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}
function ratio(a, b) {
  var x = luminance(a), y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
// The colour under an element: its background and its ancestors', the canvas white at the bottom.
function ground(el) {
  var layers = [];
  for (var n = el; n; n = n.parentElement) layers.push(rgba(getComputedStyle(n).backgroundColor));
  return layers.reverse().reduce(function (under, top) { return over(top, under); }, [255, 255, 255, 1]);
}
function label(el) {
  return el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
    (el.classList.length ? '.' + Array.prototype.join.call(el.classList, '.') : '');
}
var probe = document.createElement('span');
probe.style.color = ink;
document.body.appendChild(probe);
var muted = getComputedStyle(probe).color;
probe.remove();
var out = [];
document.querySelectorAll('body *').forEach(function (el) {
  var own = Array.prototype.some.call(el.childNodes, function (n) { return n.nodeType === 3 && n.textContent.trim(); });
  if (!own || getComputedStyle(el).color !== muted) return;
  var chain = [];
  for (var n = el; n; n = n.parentElement) chain.push(label(n));
  var ground_ = ground(el), text = over(rgba(muted), ground_);
  out.push([chain.join(' < '), el.textContent.trim().slice(0, 30), ratio(text, ground_)]);
});
return out;
"""


def measured(page, ink):
    return page.js(MEASURE, ink)


def too_faint(rows):
    return [r for r in rows if r[2] < MINIMUM]


def fill_the_pages(preview):
    """Demonstration cards (footers with each card's result), the facts pane's drop zone in its
    drag-over state besides its plain one, the notice panel's empty line."""
    preview.js("LXR.panes.activate('ask')")
    preview.driver.find_element(By.ID, "askInput").send_keys("成都哪家酒店适合亲子游", Keys.ENTER)
    preview.js("""var zone = document.getElementById('factDrop');
        var copy = zone.cloneNode(true); copy.id = ''; copy.classList.add('over'); zone.after(copy);""")


@pytest.mark.parametrize("theme", ["dark", "light"])
def test_muted_text_of_the_main_page_reaches_the_minimum_contrast(preview, theme):
    preview.open()
    fill_the_pages(preview)
    if preview.js("return document.documentElement.getAttribute('data-theme')") != theme:
        preview.driver.find_element(By.ID, "themeBtn").click()
    assert preview.js("return document.documentElement.getAttribute('data-theme')") == theme

    rows = measured(preview, "var(--ink-3)")
    chains = [r[0] for r in rows]
    for named in (".set-hint", ".card-foot", ".drop-hint", ".drop-zone.over"):
        assert any(named in c for c in chains), "no muted text measured under " + named
    assert too_faint(rows) == [], "muted text below %.1f:1 in the %s theme" % (MINIMUM, theme)
    preview.js("LXR.panes.activate('me')")
    preview.screenshot("muted-ink-" + theme)


# The pages without the palette's roles: their muted ink is the colour of their hints and notes.
@pytest.mark.parametrize("page,hint", [("settings.html", ".hint"), ("offline.html", ".note")])
def test_muted_text_of_the_other_pages_reaches_the_minimum_contrast(preview, page, hint):
    preview.open(page)
    ink = preview.js("return getComputedStyle(document.querySelector(arguments[0])).color", hint)
    rows = measured(preview, ink)
    assert any(hint in r[0] for r in rows)
    assert too_faint(rows) == [], "muted text below %.1f:1 on %s" % (MINIMUM, page)
