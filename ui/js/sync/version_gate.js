// The minimum-version gate: once, 2.5 s after the page starts, the cloud's minimum version is
// compared with the running one; a lower running version stops uploads until the page reloads
// (collection goes on, the data stays on this machine). A failed check blocks nothing.
(function () {
  'use strict';
  var AFTER_MS = 2500;

  function part(v) {
    var text = (v || '').trim();
    return /^\d+$/.test(text) ? parseInt(text, 10) : 0;
  }

  // <0, 0 or >0 as version a is lower than, equal to or higher than b: dot-separated numbers from
  // the left, a missing or non-numeric part counting as 0.
  function compareVersions(a, b) {
    var pa = LXR.dom.asText(a).split('.'), pb = LXR.dom.asText(b).split('.');
    for (var i = 0; i < Math.max(pa.length, pb.length); i++) {
      var x = part(pa[i]), y = part(pb[i]);
      if (x !== y) return x < y ? -1 : 1;
    }
    return 0;
  }

  function blockedText(running, minimum) {
    return '当前版本 ' + running + ' 低于要求的 ' + minimum + '。\n\n' +
           '采集仍可继续（数据存在本机），但不会再上传云端。\n\n' +
           '请到官网 ' + LXR.settings.serviceSite + ' 下载新版本，装好后本地数据会自动补传。';
  }

  function runningVersion() {
    return LXR.bridge.call('app_about').then(function (a) {
      return a && typeof a.version === 'string' && a.version ? a.version : '0.0.0';
    }, function () { return '0.0.0'; });
  }

  // Resolves whether uploads are blocked.
  function checkMinVersion() {
    if (!HAS_INVOKE) return Promise.resolve(false);
    return LXR.bridge.call('auth_token').then(function (t) { return typeof t === 'string' ? t : ''; },
                                              function () { return ''; }).then(function (token) {
      return LXR.cloud.fetch('POST', '/rest/v1/rpc/app_config', {}, token || LXR.settings.cloudAnon);
    }).then(function (res) {
      var config = res.ok && res.json && res.json.config;
      var minimum = config && (typeof config.min_version === 'string' || typeof config.min_version === 'number')
        ? String(config.min_version) : '';
      if (!minimum) return false;
      return runningVersion().then(function (running) {
        if (compareVersions(running, minimum) >= 0) return false;
        ST.blocked = true;
        ST.blockedText = blockedText(running, minimum);
        LXR.showMsg(ST.blockedText);
        return true;
      });
    }).catch(function (e) {
      console.warn('[版本检查]', LXR.bridge.errText(e));
      return false;
    });
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.compareVersions = compareVersions;
  LXR.sync.checkMinVersion = checkMinVersion;
  LXR.setup(function () { setTimeout(checkMinVersion, AFTER_MS); });
})();
