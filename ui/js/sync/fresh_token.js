// The access token to use for a cloud request (ensureFreshToken): the stored one while it has more
// than 120 s left, else a refreshed one. A refresh the backend refuses (400, 401, 403) signs the
// user out and says so once per page life; any other failure keeps the old token.
(function () {
  'use strict';
  var MARGIN_SECONDS = 120;
  var SIGNED_OUT_TEXT = '登录已失效。\n\n可能是账号名或密码在后台被更新了。\n请重新登录一次，本地数据不会丢，登录后会自动补传。';
  var REFUSED = [400, 401, 403];
  var toldSignedOut = false;

  function signOut() {
    return LXR.bridge.call('auth_logout').catch(function () {}).then(function () {
      LXR.markSignedOut();
      if (!toldSignedOut) {
        toldSignedOut = true;
        LXR.showMsg(SIGNED_OUT_TEXT);
      }
      return '';
    });
  }

  // Resolves the token to use ('' when signed out); never rejects.
  function ensureFreshToken() {
    if (!HAS_INVOKE) return Promise.resolve('');
    return Promise.all([
      LXR.bridge.call('auth_token').then(function (t) { return typeof t === 'string' ? t : ''; },
                                          function () { return ''; }),
      LXR.cloud.storedRefresh()
    ]).then(function (r) {
      var token = r[0];
      var stored = r[1] || { refresh: '', email: '', expiresAt: 0 };
      if (token && stored.expiresAt && LXR.cloud.nowSeconds() < stored.expiresAt - MARGIN_SECONDS) return token;
      if (!stored.refresh) return token;
      return LXR.cloud.refreshToken(stored.refresh, stored.email).then(function (res) {
        if (res.ok) return res.token;
        if (REFUSED.indexOf(res.status) >= 0) return signOut();
        return token;
      }, function (e) {
        console.warn('[auth] 续期失败', LXR.bridge.errText(e));
        return token;
      });
    });
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.ensureFreshToken = ensureFreshToken;
})();
