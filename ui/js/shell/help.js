// The help card at the foot of the navigation: the support contact's chat-app id with a copy control.
(function () {
  'use strict';
  var $ = LXR.dom.$;

  // Puts text on the clipboard, through a hidden text field when the clipboard interface is missing
  // or refuses. Resolves with whether it worked.
  function copyText(text) {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      return navigator.clipboard.writeText(text).then(function () { return true; },
                                                      function () { return copyThroughField(text); });
    }
    return Promise.resolve(copyThroughField(text));
  }

  function copyThroughField(text) {
    var field = LXR.dom.el('textarea', { value: text, readOnly: true });
    field.style.position = 'fixed';
    field.style.left = '-9999px';
    document.body.appendChild(field);
    field.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    document.body.removeChild(field);
    return ok;
  }

  LXR.copyText = copyText;
  LXR.setup(function () {
    var card = $('helpCard'), btn = $('helpBtn'), copy = $('helpCopy');
    LXR.dom.setText('helpContact', LXR.settings.supportContact);
    btn.addEventListener('click', function (ev) {
      ev.stopPropagation();
      LXR.dom.show(card, card.hidden);
    });
    card.addEventListener('click', function (ev) { ev.stopPropagation(); });
    document.addEventListener('click', function () { LXR.dom.show(card, false); });
    var resetTimer = null;
    copy.addEventListener('click', function () {
      copyText(LXR.settings.supportContact);
      LXR.dom.setText(copy, '已复制');
      if (resetTimer) clearTimeout(resetTimer);
      resetTimer = setTimeout(function () { LXR.dom.setText(copy, '点击复制'); }, 1500);
    });
  });
})();
