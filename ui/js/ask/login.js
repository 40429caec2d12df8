// The "登录" button of a card: opens the platform's chat page in a visible browser window, where
// the user signs in; the sign-in stays in the browser's profile for later runs.
(function () {
  'use strict';

  function openLogin(key) {
    if (!HAS_INVOKE) {
      LXR.showMsg('浏览器预览模式无法打开登录窗口');
      return Promise.resolve();
    }
    LXR.showMsg('正在打开「' + LXR.platName(key) + '」…\n\n在弹出的窗口里登录，登录完关掉窗口即可。');
    return LXR.bridge.call('collect_open_login', { platform: key }).catch(function (e) {
      LXR.showMsg('打开失败：' + LXR.ask.text.head(LXR.bridge.errText(e), 120));
    });
  }

  LXR.ask.openLogin = openLogin;
})();
