// The settings page's buttons and its first load. Without the command bridge only the notice line
// shows and every button does nothing.
(function () {
  'use strict';
  var actions = {
    saveBtn: LXR.notifyPrefs.save,
    testBtn: LXR.notifyPrefs.testNotice,
    reloadBtn: LXR.notifyPrefs.load,
    pauseBtn: LXR.notifyPrefs.togglePause,
    selfcheckBtn: LXR.collectTools.selfcheck,
    openLoginBtn: LXR.collectTools.openLogin,
    trialBtn: LXR.collectTools.trial
  };
  Object.keys(actions).forEach(function (id) {
    LXR.dom.$(id).addEventListener('click', function () { actions[id](); });
  });
  LXR.notifyPrefs.load();
})();
