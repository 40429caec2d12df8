// Short confirmations at the bottom of the settings page, shown for 1.8 s.
(function () {
  'use strict';
  var timer = null;

  function toast(text) {
    var box = LXR.dom.$('toast');
    LXR.dom.setText(box, text);
    box.hidden = false;
    if (timer) clearTimeout(timer);
    timer = setTimeout(function () { timer = null; box.hidden = true; }, 1800);
  }

  LXR.toast = toast;
})();
