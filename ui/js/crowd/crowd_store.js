// What the crowd collection keeps in browser storage: its settings, the day's and month's counts
// (restarting with each UTC day and month), its short log and the local task pool.
(function () {
  'use strict';
  var store = LXR.store;
  var KEYS = store.KEYS;
  var LOG_KEPT = 60;

  function clampLimit(n) {
    n = parseInt(n, 10);
    if (isNaN(n) || n < 1) return 1;
    return n > 200 ? 200 : n;
  }

  function timeText(v, fallback) { return typeof v === 'string' && /^\d{1,2}:\d{2}$/.test(v) ? v : fallback; }

  // {on, from, to, limit} with their defaults.
  function settings() {
    var s = store.getJson(KEYS.crowd, null);
    s = s && typeof s === 'object' ? s : {};
    return {
      on: s.on === true,
      from: timeText(s.from, '01:00'),
      to: timeText(s.to, '06:00'),
      limit: s.limit === undefined ? 50 : clampLimit(s.limit)
    };
  }

  function saveSettings(s) { store.setJson(KEYS.crowd, s); }

  // {date, today, monthKey, month}; a new UTC day or month starts its count at 0.
  function stat() {
    var s = store.getJson(KEYS.crowdStat, null);
    s = s && typeof s === 'object' ? s : {};
    var date = new Date().toISOString().slice(0, 10);
    var month = date.slice(0, 7);
    var out = { date: s.date, today: Number(s.today) || 0, monthKey: s.monthKey, month: Number(s.month) || 0 };
    if (out.date !== date) { out.date = date; out.today = 0; }
    if (out.monthKey !== month) { out.monthKey = month; out.month = 0; }
    return out;
  }

  function saveStat(s) { store.setJson(KEYS.crowdStat, s); }

  function two(n) { return (n < 10 ? '0' : '') + n; }

  function logLines() {
    var list = store.getJson(KEYS.crowdLog, []);
    return Array.isArray(list) ? list.map(LXR.dom.asText) : [];
  }

  // Adds "[HH:MM] message" (local time) at the top of the log.
  function log(message) {
    var now = new Date();
    var lines = logLines();
    lines.unshift('[' + two(now.getHours()) + ':' + two(now.getMinutes()) + '] ' + message);
    store.setJson(KEYS.crowdLog, lines.slice(0, LOG_KEPT));
    if (typeof LXR.crowd.onLog === 'function') LXR.crowd.onLog();
  }

  function pool() {
    var list = store.getJson(KEYS.crowdPool, []);
    return Array.isArray(list) ? list : [];
  }

  function savePool(list) { store.setJson(KEYS.crowdPool, list); }

  LXR.crowd = LXR.crowd || {};
  LXR.crowd.clampLimit = clampLimit;
  LXR.crowd.settings = settings;
  LXR.crowd.saveSettings = saveSettings;
  LXR.crowd.stat = stat;
  LXR.crowd.saveStat = saveStat;
  LXR.crowd.logLines = logLines;
  LXR.crowd.log = log;
  LXR.crowd.pool = pool;
  LXR.crowd.savePool = savePool;
})();
