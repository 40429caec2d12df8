// The crowd collection's five-minute tick: inside the user's time window, after a minute without
// mouse or keyboard, below the day's limit, it takes one task and asks the native side to collect it.
(function () {
  'use strict';
  var crowd = LXR.crowd;
  var TICK_MS = 300000;
  var IDLE_MS = 60000;
  var lastActivity = Date.now();
  var running = false;

  function minutesOf(text) {
    var parts = String(text).split(':');
    return (parseInt(parts[0], 10) || 0) * 60 + (parseInt(parts[1], 10) || 0);
  }

  // Whether the local time of day m (minutes) lies in [from, to); a window may pass midnight.
  function inWindow(from, to, m) {
    var f = minutesOf(from);
    var t = minutesOf(to);
    return f <= t ? f <= m && m < t : m >= f || m < t;
  }

  function inWindowNow(s) {
    var now = new Date();
    return inWindow(s.from, s.to, now.getHours() * 60 + now.getMinutes());
  }

  function idle() { return Date.now() - lastActivity > IDLE_MS; }

  function noteActivity() { lastActivity = Date.now(); }

  function collect(task, limit) {
    crowd.log('开始采集：' + task.q);
    return LXR.bridge.call('collect_all', { question: task.q, platforms: [] }).then(function () {
      var stat = crowd.stat();
      stat.today += 1;
      stat.month += 1;
      crowd.saveStat(stat);
      if (typeof crowd.draw === 'function') crowd.draw();
      crowd.log('完成 1 条（今日 ' + stat.today + ' / ' + limit + '）');
    }, function (e) {
      crowd.log('采集失败：' + LXR.dom.cutChars(LXR.bridge.errText(e), 60));
    });
  }

  function tick() {
    var s = crowd.settings();
    if (!s.on || !HAS_INVOKE || !inWindowNow(s) || !idle()) return Promise.resolve();
    if (crowd.stat().today >= s.limit) {
      if (typeof crowd.showBadge === 'function') crowd.showBadge('已到今日上限', true);
      return Promise.resolve();
    }
    if (running) return Promise.resolve();
    running = true;
    return crowd.fetchTasks(1).then(function (tasks) {
      if (!tasks.length) {
        crowd.log('任务池空了，等云端派单');
        return;
      }
      return collect(tasks[0], s.limit);
    }).catch(function (e) {
      console.warn('[crowd]', LXR.bridge.errText(e));
    }).then(function () { running = false; });
  }

  ['mousemove', 'mousedown', 'keydown', 'wheel', 'touchstart'].forEach(function (name) {
    window.addEventListener(name, noteActivity, { capture: true, passive: true });
  });
  setInterval(tick, TICK_MS);

  crowd.inWindow = inWindow;
  crowd.inWindowNow = inWindowNow;
  crowd.tick = tick;
})();
