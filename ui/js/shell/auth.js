// The sign-in state (AUTH) from auth_status. Panes that show it register a redraw:
//   LXR.onAuth(function () { ... AUTH.logged_in ... });
(function () {
  'use strict';
  var redraws = [];

  function redrawAuth() {
    redraws.forEach(function (fn) {
      try { fn(); } catch (e) { console.error('[auth redraw]', e); }
    });
  }

  function refreshAuth() {
    return LXR.bridge.call('auth_status').then(function (s) {
      AUTH.logged_in = !!(s && s.logged_in);
      AUTH.email = s && typeof s.email === 'string' ? s.email : '';
    }, function (e) {
      console.warn('[auth_status]', LXR.bridge.errText(e));
      AUTH.logged_in = false;
      AUTH.email = '';
    }).then(function () {
      redrawAuth();
      return AUTH;
    });
  }

  // Marks the page signed out (the auth file is gone) and redraws what shows it.
  function markSignedOut() {
    AUTH.logged_in = false;
    AUTH.email = '';
    redrawAuth();
  }

  LXR.refreshAuth = refreshAuth;
  LXR.markSignedOut = markSignedOut;
  LXR.onAuth = function (fn) { redraws.push(fn); };
})();
