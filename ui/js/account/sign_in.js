// Signing in: the native login window, then a look at the sign-in state every 2 s until it shows
// signed in (at most 151 looks, about 5 minutes). Used by the account box and by every sign-in
// question of the page (LXR.account.openLoginWindow).
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  LXR.account = LXR.account || {};

  var POLL_MS = 2000;
  var MAX_LOOKS = 151;
  var pollTimer = null;

  // One poll at a time: a second sign-in starts the count again.
  function pollUntilSignedIn() {
    var looks = 0;
    if (pollTimer) clearTimeout(pollTimer);
    (function look() {
      pollTimer = setTimeout(function () {
        pollTimer = null;
        looks += 1;
        LXR.refreshAuth().then(function () {
          if (!AUTH.logged_in && looks < MAX_LOOKS) look();
        });
      }, POLL_MS);
    })();
  }

  function doLogin() {
    if (!HAS_INVOKE) {
      LXR.showMsg('登录：仅客户端内可用');
      return Promise.resolve(false);
    }
    return LXR.bridge.call('auth_open_login').then(function () {
      LXR.showMsg('已打开登录窗口\n在窗口里登录成功后会自动回到客户端');
      pollUntilSignedIn();
      return true;
    }, function (e) {
      LXR.showFail('打开登录窗口失败：', e);
      return false;
    });
  }

  LXR.account.doLogin = doLogin;
  LXR.account.openLoginWindow = doLogin;
  LXR.doLogin = doLogin;
})();
