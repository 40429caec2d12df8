// The quick menu: a right click on "我的" opens it at the pointer, kept inside the window.
(function () {
  'use strict';
  var $ = LXR.dom.$;

  function openConsole() {
    if (!HAS_INVOKE) {
      LXR.dom.openLink(LXR.settings.consoleUrl);
      return;
    }
    LXR.bridge.call('open_console').catch(function (e) { LXR.showFail('打开工作台失败：', e); });
  }

  function logout() {
    LXR.askConfirm('退出后需要重新登录，本地采集记录不会删。确定退出？').then(function (ok) {
      if (!ok) return;
      LXR.bridge.call('auth_logout').then(function () { location.reload(); },
                                          function (e) { LXR.showFail('退出登录失败：', e); });
    });
  }

  var ACTIONS = {
    me: function () { LXR.panes.activate('me'); },
    console: openConsole,
    diag: function () { if (LXR.exportDiag) LXR.exportDiag(); },
    logout: logout
  };

  function openAt(menu, x, y) {
    menu.hidden = false;
    var w = menu.offsetWidth, h = menu.offsetHeight;
    menu.style.left = Math.max(4, Math.min(x, window.innerWidth - w - 4)) + 'px';
    menu.style.top = Math.max(4, Math.min(y, window.innerHeight - h - 4)) + 'px';
  }

  LXR.setup(function () {
    var menu = $('quickMenu');
    // The press that opened the menu may still end in a click event; the next press starts anew.
    var opening = false;
    $('navMe').addEventListener('contextmenu', function (ev) {
      ev.preventDefault();
      opening = true;
      openAt(menu, ev.clientX, ev.clientY);
    });
    document.addEventListener('mousedown', function () { opening = false; }, true);
    menu.querySelectorAll('button').forEach(function (b) {
      b.addEventListener('click', function () {
        menu.hidden = true;
        ACTIONS[b.dataset.quick]();
      });
    });
    document.addEventListener('click', function () { if (!opening) menu.hidden = true; });
  });
})();
