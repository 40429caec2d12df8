// The publish pane's result areas: text in green for success, red for failure, grey otherwise.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  LXR.publish = LXR.publish || {};

  // parts: text and elements, in order; style: 'ok', 'fail' or '' (grey).
  function showResult(id, style, parts) {
    var box = LXR.dom.clear(id);
    if (!box) return;
    box.className = 'pub-result' + (style ? ' ' + style : '');
    LXR.dom.append(box, parts);
  }

  // A button that is disabled and relabelled while `work` (a function returning a promise) runs.
  function busy(id, label, work) {
    var btn = LXR.dom.$(id);
    var idle = btn ? btn.textContent : '';
    if (btn) {
      btn.disabled = true;
      LXR.dom.setText(btn, label);
    }
    return Promise.resolve().then(work).finally(function () {
      if (btn) {
        btn.disabled = false;
        LXR.dom.setText(btn, idle);
      }
    });
  }

  function link(url) {
    var safe = LXR.dom.safeUrl(url);
    if (!safe) return LXR.dom.asText(url);
    return LXR.dom.el('a', { href: safe, text: safe, className: 'pub-link', onclick: function (ev) {
      ev.preventDefault();
      LXR.dom.openLink(safe);
    } });
  }

  LXR.publish.showResult = showResult;
  LXR.publish.busy = busy;
  LXR.publish.link = link;
})();
