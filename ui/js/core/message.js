// The in-page message box near the top right corner: each message replaces the previous text and
// restarts the 6-second timer after which the box goes away.
(function () {
  'use strict';
  var box = null;
  var timer = null;

  function showMsg(text) {
    if (!box) {
      box = document.createElement('div');
      box.id = 'msgBox';
      box.className = 'msg-box';
      box.setAttribute('role', 'status');
    }
    box.textContent = LXR.dom.asText(text);
    if (!box.parentNode) document.body.appendChild(box);
    if (timer) clearTimeout(timer);
    timer = setTimeout(function () {
      timer = null;
      if (box && box.parentNode) box.parentNode.removeChild(box);
    }, 6000);
  }

  // A failed action the user started: prefix (ending in "失败：") + the error's text.
  function showFail(prefix, e) { showMsg(prefix + LXR.bridge.errText(e)); }

  LXR.showMsg = showMsg;
  LXR.showFail = showFail;
})();
