// The automatic upload (autoUpload): 8 s after the page starts, then every 180 s, and after every
// stored record. It starts a silent upload, without waiting for it, when records are pending.
(function () {
  'use strict';
  var FIRST_MS = 8000;
  var EVERY_MS = 180000;

  function autoUpload() {
    if (ST.blocked || !HAS_INVOKE) return;
    LXR.bridge.call('v2_upload_stats', { projectId: ST.currentId || '' }).then(function (s) {
      if (!ST.blocked && s && typeof s.pending === 'number' && s.pending > 0) LXR.sync.uploadSamples(true);
    }, function () {});
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.autoUpload = autoUpload;
  LXR.setup(function () {
    setTimeout(autoUpload, FIRST_MS);
    setInterval(autoUpload, EVERY_MS);
  });
})();
