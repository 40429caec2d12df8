// The console mode ("工作台打开方式"): the frame inside the window (embed, the default) or the
// system browser. In browser mode a click on the console item opens the browser and the active
// pane stays as it was.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var KEY = LXR.store.KEYS.consoleMode;

  function mode() { return LXR.store.get(KEY) === 'browser' ? 'browser' : 'embed'; }

  function onChange(ev) {
    var next = ev.target.value === 'browser' ? 'browser' : 'embed';
    LXR.store.set(KEY, next);
    LXR.bridge.quiet('settings_set', { patch: { console_mode: next } });
    LXR.showMsg(next === 'browser' ? '已改为系统浏览器打开，下次点「Vantorel系统」会用浏览器' : '已改为窗口内嵌');
  }

  // Runs before the navigation's own handler (capture phase on the document).
  function interceptConsoleClick(ev) {
    if (mode() !== 'browser') return;
    var item = ev.target && ev.target.closest ? ev.target.closest('.nav-item[data-pane=console]') : null;
    if (!item) return;
    ev.preventDefault();
    ev.stopPropagation();
    ev.stopImmediatePropagation();
    if (!HAS_INVOKE) {
      LXR.dom.openLink(LXR.settings.consoleUrl);
      return;
    }
    LXR.bridge.call('open_console').catch(function (e) { LXR.showMsg(LXR.bridge.errText(e)); });
  }

  LXR.setup(function () {
    var select = LXR.dom.$('consoleModeSelect');
    if (select) {
      select.value = mode();
      select.addEventListener('change', onChange);
    }
    document.addEventListener('click', interceptConsoleClick, true);
  });
})();
