// Console pane: the service's web console in a frame, loaded once at start and then kept.
(function () {
  'use strict';
  var el = LXR.dom.el;

  function buildFrame(pane) {
    var frame = el('iframe', { id: 'consoleFrame', className: 'console-frame', title: '线上工作台' });
    frame.setAttribute('referrerpolicy', 'no-referrer');
    var cover = el('div', { id: 'consoleCover', className: 'console-cover' }, [
      el('div', { className: 'spinner' }),
      el('div', { className: 'cover-text', text: '正在加载工作台…' }),
      el('div', { className: 'cover-actions' }, [
        el('button', { className: 'btn', type: 'button', text: '重新加载', onclick: load }),
        el('button', { className: 'btn', type: 'button', text: '用浏览器打开', onclick: openInBrowser })
      ])
    ]);
    frame.addEventListener('load', function () { cover.hidden = true; });
    LXR.dom.append(pane, [frame, cover]);
  }

  function load() {
    var frame = LXR.dom.$('consoleFrame');
    var url = LXR.dom.safeUrl(LXR.settings.consoleUrl);
    if (!frame || !url) return;
    LXR.dom.$('consoleCover').hidden = false;
    frame.src = url;
  }

  function openInBrowser() {
    if (!HAS_INVOKE) {
      LXR.dom.openLink(LXR.settings.consoleUrl);
      return;
    }
    LXR.bridge.call('open_console').catch(function (e) { LXR.showFail('打开工作台失败：', e); });
  }

  LXR.console = { load: load, openInBrowser: openInBrowser };
  LXR.panes.define('console', {});
  LXR.setup(function () {
    buildFrame(LXR.dom.$('pane-console'));
    load();
  });
})();
