// Selector overrides from the cloud: once, 2.5 s after the page starts, the platforms' selectors
// are fetched and handed to the collector (v2_set_selectors); without them the built-in ones stay.
(function () {
  'use strict';
  var AFTER_MS = 2500;

  // Resolves the collector's reply ({applied, ok}) or null when nothing was applied.
  function fetchSelectorOverrides() {
    if (!HAS_INVOKE) return Promise.resolve(null);
    return LXR.sync.ensureFreshToken().then(function (token) {
      if (!token) return null;
      return LXR.cloud.fetch('POST', '/rest/v1/rpc/get_platform_selectors', {}, token).then(function (res) {
        if (!res.ok) throw new Error('HTTP ' + res.status);
        var items = res.json && Array.isArray(res.json.selectors) ? res.json.selectors : [];
        if (!items.length) return null;
        return LXR.bridge.call('v2_set_selectors', { items: items }).then(function (reply) {
          console.log('[选择器] 云端下发 ' + LXR.dom.asText(reply && reply.applied) + ' 家');
          return reply;
        });
      });
    }).catch(function () {
      console.warn('[选择器] 拉取失败，继续用内置默认值');
      return null;
    });
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.fetchSelectorOverrides = fetchSelectorOverrides;
  LXR.setup(function () { setTimeout(fetchSelectorOverrides, AFTER_MS); });
})();
