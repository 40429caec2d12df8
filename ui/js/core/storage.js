// The page's browser storage (local storage of the main window's web view). Every key the page
// uses is named here; reads and writes never throw.
(function () {
  'use strict';
  var KEYS = {
    theme: 'lxr_theme',
    navCollapsed: 'lxr_nav_collapsed',
    consoleMode: 'lxr_console_mode',
    cloudPidPrefix: 'lxr_cloud_pid_',
    notifications: 'lxr_notifications',
    notifyQuiet: 'lxr_notify_quiet',
    notifyPopDate: 'lxr_notify_pop_date',
    updateNotifiedPrefix: 'lxr_update_notified_',
    crowd: 'lxr_crowd',
    crowdStat: 'lxr_crowd_stat',
    crowdLog: 'lxr_crowd_log',
    crowdPool: 'lxr_crowd_pool',
    publishWp: 'lxr_publish_wp',
    lastAccount: 'lxrseo_last_account'
  };

  function get(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function set(key, value) {
    try { window.localStorage.setItem(key, String(value)); return true; } catch (e) { return false; }
  }
  function remove(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* storage unavailable */ }
  }
  function getJson(key, fallback) {
    var text = get(key);
    if (text === null) return fallback;
    try { return JSON.parse(text); } catch (e) { return fallback; }
  }
  function setJson(key, value) { return set(key, JSON.stringify(value)); }

  LXR.store = { KEYS: KEYS, get: get, set: set, remove: remove, getJson: getJson, setJson: setJson };
})();
