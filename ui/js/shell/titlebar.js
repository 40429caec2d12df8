// The title bar: the drag region (press to move the window, double click to toggle maximise), the
// window buttons and the project pill with its menu.
(function () {
  'use strict';
  var $ = LXR.dom.$;

  var WINDOW_COMMANDS = { minimize: 'win_minimize', toggleMaximize: 'win_toggle_max', close: 'win_close' };

  function bindWindowButtons() {
    document.querySelectorAll('.win-btn').forEach(function (btn) {
      btn.addEventListener('click', function () {
        if (!HAS_INVOKE) return;  // preview: nothing to act on
        var action = btn.dataset.action;
        LXR.bridge.call(WINDOW_COMMANDS[action]).catch(function (e) {
          LXR.showMsg('窗口操作失败：' + action + ' / ' + LXR.bridge.errText(e));
        });
      });
    });
  }

  function bindDragRegion() {
    var region = $('dragRegion');
    region.addEventListener('mousedown', function (ev) {
      if (ev.button !== 0 || ev.detail > 1 || !HAS_INVOKE) return;
      LXR.bridge.builtin('window', 'start_dragging').catch(function (e) { console.warn('[drag]', e); });
    });
    region.addEventListener('dblclick', function () {
      if (!HAS_INVOKE) return;
      LXR.bridge.builtin('window', 'internal_toggle_maximize').catch(function (e) { console.warn('[maximise]', e); });
    });
  }

  function closeProjectMenu() { LXR.dom.show('projectMenu', false); }

  function bindProjectMenu() {
    var pill = $('projectPill'), menu = $('projectMenu');
    pill.addEventListener('click', function (ev) {
      ev.stopPropagation();
      LXR.dom.show(menu, menu.hidden);
    });
    menu.addEventListener('mousedown', function (ev) { ev.stopPropagation(); });
    document.addEventListener('mousedown', function (ev) {
      if (!menu.hidden && !pill.contains(ev.target)) closeProjectMenu();
    });
    $('projectMenuGo').addEventListener('click', function () {
      closeProjectMenu();
      LXR.bridge.quiet('open_console_route', { route: '' });
      LXR.panes.activate('console');
    });
  }

  bindWindowButtons();
  bindDragRegion();
  bindProjectMenu();
})();
