// Start-up of the main page, in order, with its timers counted from the script's start; then boot
// (projects, sign-in state, version, device) and the boot guard. Without the native side the page
// ends in preview mode with demonstration content.
(function () {
  'use strict';
  var bridge = LXR.bridge;
  var booted = { retried: false };
  var guardRuns = 0;

  function bootMarker() {
    // The verdict stays at hand (LXR.bootMarker) for whoever looks after start-up.
    LXR.bootMarker = bridge.call('crash_marker_boot');
    LXR.bootMarker.then(function (r) {
      if (r && r.abortedLastTime) console.log('[崩溃检测] 上次未正常退出：' + LXR.dom.asText(r.lastBoot));
    }, function (e) { console.warn('[crash_marker_boot]', bridge.errText(e)); });
    setInterval(function () { bridge.quiet('crash_marker_beat'); }, 60000);
  }

  // Waits for the bridge: looks again every 500 ms, at most 20 more times.
  function waitForBridge() {
    return new Promise(function (resolve) {
      var looks = 0;
      (function look() {
        if (bridge.look()) return resolve(true);
        if (looks >= 20) return resolve(false);
        looks += 1;
        setTimeout(look, 500);
      })();
    });
  }

  function withTimeout(promise, ms, fallback) {
    return new Promise(function (resolve) {
      var done = false;
      var t = setTimeout(function () { if (!done) { done = true; resolve(fallback); } }, ms);
      promise.then(function (v) { if (!done) { done = true; clearTimeout(t); resolve(v); } },
                   function () { if (!done) { done = true; clearTimeout(t); resolve(fallback); } });
    });
  }

  function takeProjects(list, currentId) {
    ST.projects = list;
    ST.currentId = currentId || '';
    LXR.showProjectName();
  }

  function boot() {
    return waitForBridge().then(function (found) {
      if (!found) {
        LXR.preview = true;
        console.log('[预览模式] 未连接客户端内核，使用演示数据');
        return;
      }
      LXR.preview = false;
      LXR.drawStatus();
      return withTimeout(LXR.cloud.ensureTokenFresh(), 3000, false)
        .then(function () { return LXR.fetchProjects(); })
        .then(function (p) { takeProjects(p.projects, p.currentId); })
        .then(function () { return LXR.refreshAuth(); })
        .then(function () {
          return bridge.call('app_about').then(function (about) {
            var version = about && about.version ? about.version : '';
            LXR.dom.setText('versionRow', '客户端 ' + version + ' · 让 AI 主动推荐你');
          }, function (e) { console.warn('[app_about]', bridge.errText(e)); });
        })
        .then(function () {
          // Served by no command today; a theme in a reply would be applied.
          return bridge.call('v2_get_settings').then(function (s) {
            if (s && (s.theme === 'dark' || s.theme === 'light')) LXR.applyTheme(s.theme);
          }, function () {});
        })
        .then(function () {
          return bridge.call('v2_device_info').then(function (d) {
            LXR.dom.setText('deviceId', d && d.device_id ? d.device_id : '—');
          }, function (e) { console.warn('[v2_device_info]', bridge.errText(e)); });
        })
        .then(function () {
          return LXR._bootLoaders().reduce(function (chain, fn) {
            return chain.then(function () { return fn(); });
          }, Promise.resolve());
        })
        .then(function () {
          LXR.bootDone = true;
          document.documentElement.dataset.boot = 'done';
        });
    }).catch(function (e) {
      console.error('初始化失败', e);
      if (!booted.retried) {
        booted.retried = true;
        setTimeout(boot, 2000);
      }
    });
  }

  // Covers a boot that left the project list empty: at most 12 runs.
  function bootGuard() {
    if (ST.projects.length || guardRuns >= 12) return;
    guardRuns += 1;
    if (!HAS_INVOKE) {
      setTimeout(bootGuard, 800);
      return;
    }
    bridge.call('v2_projects').then(function (list) {
      if (!Array.isArray(list) || !list.length) {
        setTimeout(bootGuard, 1500);
        return;
      }
      return bridge.call('v2_current_project').catch(function () { return ''; }).then(function (cur) {
        takeProjects(list, typeof cur === 'string' && cur ? cur : list[0].id);
        return LXR.refreshAuth();
      });
    }, function () { setTimeout(bootGuard, 1500); });
  }

  // 1. The bridge (bridge.js looked already). 2-3. Later timers and bindings register through
  // LXR.setup. 4. The boot marker.
  if (HAS_INVOKE) bootMarker();
  // 6. Every part's set-up (notices, panes, help card, theme, quick menu, status strip, ...).
  LXR._runSetups();
  // 7-8. Boot and its guard.
  setTimeout(boot, 800);
  setTimeout(bootGuard, 1500);

  LXR.boot = boot;
})();
