// Console pane: the service's web console in a frame, loaded once at start and then kept, under a
// loading cover until the frame has loaded. The console mode (embed or system browser) is in
// ui/js/account/console_mode.js.
(function () {
  'use strict';
  var el = LXR.dom.el, $ = LXR.dom.$;
  var PATIENCE_MS = 4000;
  var loaded = false;
  var patienceTimer = null;

  function cancelPatience() {
    if (patienceTimer) clearTimeout(patienceTimer);
    patienceTimer = null;
  }

  function showCover(text, small) {
    LXR.dom.setText('consoleCoverText', text);
    LXR.dom.setText('consoleCoverSmall', small || '');
    LXR.dom.show('consoleCover', true);
  }

  // After 4 s, when the cover is still there, its text becomes `text` (with an optional small line).
  function patience(text, small) {
    cancelPatience();
    patienceTimer = setTimeout(function () {
      patienceTimer = null;
      if (!$('consoleCover').hidden) showCover(text, small);
    }, PATIENCE_MS);
  }

  function buildFrame(pane) {
    var frame = el('iframe', { id: 'consoleFrame', className: 'console-frame', title: '线上工作台' });
    frame.setAttribute('referrerpolicy', 'no-referrer');
    var cover = el('div', { id: 'consoleCover', className: 'console-cover' }, [
      el('div', { className: 'spinner' }),
      el('div', { className: 'cover-text', id: 'consoleCoverText', text: '正在加载工作台…' }),
      el('div', { className: 'cover-small', id: 'consoleCoverSmall' }),
      el('div', { className: 'cover-actions' }, [
        el('button', { className: 'btn', type: 'button', id: 'consoleReload', text: '重新加载', onclick: reload }),
        el('button', { className: 'btn', type: 'button', id: 'consoleInBrowser', text: '用浏览器打开', onclick: openInBrowser })
      ])
    ]);
    frame.addEventListener('load', function () {
      if (!frame.getAttribute('src')) return;
      loaded = true;
      cover.hidden = true;
      cancelPatience();
    });
    LXR.dom.append(pane, [frame, cover]);
  }

  function consoleUrl() { return LXR.dom.safeUrl(LXR.settings.consoleUrl); }

  // The first load at start: no patience text (nobody asked for the pane yet).
  function load() {
    var frame = $('consoleFrame'), url = consoleUrl();
    if (!frame || !url) return;
    frame.src = url;
  }

  // The console item was clicked in embed mode.
  function enter() {
    var frame = $('consoleFrame');
    if (!frame) return;
    if (loaded) {
      LXR.dom.show('consoleCover', false);
      return;
    }
    if (!frame.getAttribute('src')) load();
    showCover('正在加载工作台…');
    patience('正在加载工作台，请稍候…', '如果长时间打不开，可点「用浏览器打开」确认网络');
  }

  function reload() {
    var frame = $('consoleFrame'), url = consoleUrl();
    if (!frame || !url) return;
    loaded = false;
    frame.src = url + (url.indexOf('?') < 0 ? '?' : '&') + 't=' + Date.now();
    showCover('正在重新加载…');
    patience('还是没有打开，建议点「用浏览器打开」确认网络是否正常');
  }

  function openInBrowser() {
    if (!HAS_INVOKE) {
      LXR.dom.openLink(LXR.settings.consoleUrl);
      return;
    }
    LXR.bridge.call('open_console').catch(function (e) { LXR.showFail('打开工作台失败：', e); });
  }

  LXR.console = { load: load, reload: reload, openInBrowser: openInBrowser, isLoaded: function () { return loaded; } };
  LXR.panes.define('console', {});
  LXR.setup(function () {
    buildFrame($('pane-console'));
    load();
    // A click on the console item (the navigation's own handler activates the pane).
    var item = document.querySelector('.nav-item[data-pane=console]');
    if (item) item.addEventListener('click', enter);
  });
})();
