// Confirmations: a modal question with OK and Cancel that waits for the user's answer. The guarded
// action runs only after OK: askConfirm(text).then(function (ok) { if (ok) ... }).
(function () {
  'use strict';
  function askConfirm(text) {
    var ok = false;
    try { ok = window.confirm(LXR.dom.asText(text)); } catch (e) { ok = false; }
    return Promise.resolve(!!ok);
  }
  LXR.askConfirm = askConfirm;
})();
