// "每日提醒" in the me pane is the reminder centre's own rule for the daily "今日 3 件事" notice:
// off mutes the notice type "today_tasks" in the notice preferences, on unmutes it. The switch
// shows what the preferences hold (settings.json keeps a copy through preferences.js).
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var TYPE = 'today_tasks';

  function box() { return document.querySelector('#pane-me [data-setting=remind_on]'); }

  function mutedOf(prefs) { return prefs && Array.isArray(prefs.muted_types) ? prefs.muted_types : []; }

  function show() {
    return LXR.bridge.quiet('get_notify_prefs', {}, null).then(function (prefs) {
      var b = box();
      if (b && prefs && typeof prefs === 'object') b.checked = mutedOf(prefs).indexOf(TYPE) < 0;
    });
  }

  // Reads the preferences just before saving them, so that only the one type changes.
  function store(on) {
    return LXR.bridge.call('get_notify_prefs', {}).then(function (prefs) {
      var muted = mutedOf(prefs).filter(function (t) { return t !== TYPE; });
      if (!on) muted.push(TYPE);
      prefs.muted_types = muted;
      return LXR.bridge.call('save_notify_prefs', { prefs: prefs });
    }).catch(function (e) {
      LXR.showFail('保存每日提醒失败：', e);
      return show();
    });
  }

  LXR.setup(function () {
    var b = box();
    if (b) b.addEventListener('change', function () { store(b.checked); });
  });
  LXR.onBoot(show);
})();
