// Panes and navigation. Each pane file registers itself:
//   LXR.panes.define('records', { enter: fn, leave: fn });   // both optional
//   LXR.setup(fn);     // runs once with the other set-ups when the page starts
//   LXR.onBoot(fn);    // runs (may return a promise) at the end of boot, once projects are known
// Native code switches panes by clicking the navigation item of a key, so the keys are fixed:
// console, ask, records, facts, publish, share, me.
(function () {
  'use strict';
  var defs = {};
  var current = 'console';
  var setups = [];
  var bootLoaders = [];

  function define(key, hooks) { defs[key] = hooks || {}; }

  function hook(key, name) {
    var h = defs[key] && defs[key][name];
    if (typeof h !== 'function') return;
    try { h(); } catch (e) { console.error('[pane ' + key + '] ' + name, e); }
  }

  function activate(key) {
    var pane = document.getElementById('pane-' + key);
    if (!pane) return;
    var previous = current;
    document.querySelectorAll('.nav-item').forEach(function (n) {
      n.classList.toggle('active', n.dataset.pane === key);
    });
    document.querySelectorAll('.pane').forEach(function (p) {
      p.classList.toggle('active', p.id === 'pane-' + key);
    });
    current = key;
    if (previous !== key) hook(previous, 'leave');
    hook(key, 'enter');
  }

  function setCollapsed(collapsed, store) {
    document.body.classList.toggle('nav-collapsed', collapsed);
    var toggle = document.getElementById('navToggle');
    if (store) {
      LXR.store.set(LXR.store.KEYS.navCollapsed, collapsed ? '1' : '0');
      toggle.title = collapsed ? '展开导航' : '收起导航';
    }
  }

  // The longest transition of the element in ms (duration plus delay), 0 when it has none.
  function transitionMs(node) {
    var style = getComputedStyle(node);
    var durations = style.transitionDuration.split(','), delays = style.transitionDelay.split(',');
    var most = 0;
    durations.forEach(function (d, i) {
      most = Math.max(most, ((parseFloat(d) || 0) + (parseFloat(delays[i % delays.length]) || 0)) * 1000);
    });
    return most;
  }

  // Runs fn once the navigation's width has settled: its width is animated, and whatever measures
  // the layout before the end measures a width on the way.
  function afterNavSettles(fn) {
    var nav = document.getElementById('nav');
    var ms = nav ? transitionMs(nav) : 0;
    if (!ms) { fn(); return; }
    var done = false, timer = 0;
    function onEnd(e) { if (e.target === nav && e.propertyName === 'width') finish(); }
    function finish() {
      if (done) return;
      done = true;
      nav.removeEventListener('transitionend', onEnd);
      clearTimeout(timer);
      fn();
    }
    nav.addEventListener('transitionend', onEnd);
    // No transitionend comes for a transition that is cancelled or never runs.
    timer = setTimeout(finish, ms + 100);
  }

  function bindNavigation() {
    document.querySelectorAll('.nav-item').forEach(function (n) {
      n.addEventListener('click', function () { activate(n.dataset.pane); });
    });
    document.getElementById('navToggle').addEventListener('click', function () {
      setCollapsed(!document.body.classList.contains('nav-collapsed'), true);
      // The embedded page is placed from the layout: let it follow the navigation's new width.
      afterNavSettles(function () { window.dispatchEvent(new Event('resize')); });
    });
    setCollapsed(LXR.store.get(LXR.store.KEYS.navCollapsed) === '1', false);
  }

  LXR.panes = { define: define, activate: activate, current: function () { return current; } };
  LXR.setup = function (fn) { setups.push(fn); };
  LXR.onBoot = function (fn) { bootLoaders.push(fn); };
  LXR._runSetups = function () {
    setups.forEach(function (fn) {
      try { fn(); } catch (e) { console.error('[setup]', e); }
    });
  };
  LXR._bootLoaders = function () { return bootLoaders.slice(); };

  bindNavigation();
})();
