// The page's notice list and its settings in browser storage: the list under "lxr_notifications"
// (newest first, at most 200 kept), quiet hours under "lxr_notify_quiet" and the day's pop-up
// count under "lxr_notify_pop_date". When storage fails the list lives in memory for this page.
(function () {
  'use strict';
  var KEEP = 200;
  var DEFAULT_QUIET = { on: true, from: '22:00', to: '08:00' };
  var K = LXR.store.KEYS;
  var list = null;  // read from storage at first use
  var popCount = null;  // the stored count, kept here too for when storage fails

  function isNotice(n) { return n && typeof n === 'object' && !Array.isArray(n); }

  // Reads the stored list; an unreadable or non-list value counts as empty.
  function load() {
    var stored = LXR.store.getJson(K.notifications, []);
    list = Array.isArray(stored) ? stored.filter(isNotice).slice(0, KEEP) : [];
    return list;
  }

  function all() { return list || load(); }

  function save() {
    all();
    if (list.length > KEEP) list = list.slice(0, KEEP);
    LXR.store.setJson(K.notifications, list);
  }

  function addFirst(notice) {
    all().unshift(notice);
    save();
  }

  // {on, from, to}: absent means the default; a stored text that does not parse means off.
  function quietHours() {
    var text = LXR.store.get(K.notifyQuiet);
    if (text === null) return DEFAULT_QUIET;
    try {
      var q = JSON.parse(text);
      return q && typeof q === 'object' ? q : { on: false };
    } catch (e) {
      return { on: false };
    }
  }

  function minutesOf(hhmm) {
    var m = /^(\d{1,2}):(\d{2})$/.exec(LXR.dom.asText(hhmm).trim());
    if (!m) return null;
    var h = parseInt(m[1], 10), mi = parseInt(m[2], 10);
    return h < 24 && mi < 60 ? h * 60 + mi : null;
  }

  // Whether the quiet hours hold at the given time (local time of day).
  function inQuietHours(when) {
    var q = quietHours();
    if (!q.on) return false;
    var from = minutesOf(q.from), to = minutesOf(q.to);
    if (from === null || to === null) return false;
    var m = when.getHours() * 60 + when.getMinutes();
    return from <= to ? (from <= m && m < to) : (m >= from || m < to);
  }

  function utcDate(when) { return when.toISOString().slice(0, 10); }

  // Counts a pop-up for today's UTC date when fewer than `limit` were counted; whether it counted.
  function takePopUp(when, limit) {
    var today = utcDate(when);
    var c = LXR.store.getJson(K.notifyPopDate, null) || popCount;
    var n = c && c.date === today && typeof c.n === 'number' ? c.n : 0;
    if (n >= limit) return false;
    popCount = { date: today, n: n + 1 };
    LXR.store.setJson(K.notifyPopDate, popCount);
    return true;
  }

  LXR.notices = LXR.notices || {};
  LXR.notices.list = { load: load, save: save, all: all, addFirst: addFirst, inQuietHours: inQuietHours,
                       takePopUp: takePopUp };
})();
