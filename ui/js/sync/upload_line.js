// The upload line of the me pane ("云端同步"): how many records are in the cloud, how many wait,
// and how the last upload ended. It is drawn into the element with id "uploadLine" ("—" until the
// first upload that reached the server).
(function () {
  'use strict';

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  function lastLine() {
    var last = ST.lastUpload;
    if (!last) return '';
    var t = new Date(last.at);
    return '上次上报 ' + pad2(t.getHours()) + ':' + pad2(t.getMinutes()) + ' ' +
           (last.ok ? '成功' : '失败：' + LXR.dom.asText(last.msg));
  }

  function countLine(s) {
    var n = function (v) { return typeof v === 'number' ? v : 0; };
    var text = '已同步 ' + n(s.uploaded) + ' / 共 ' + n(s.total) + ' 条';
    if (n(s.pending) > 0) text += '（待传 ' + n(s.pending) + '）';
    return text;
  }

  // Resolves the drawn text.
  function drawUploadLine() {
    return LXR.bridge.call('v2_upload_stats', { projectId: ST.currentId || '' }).then(function (s) {
      var last = lastLine();
      return countLine(s || {}) + (last ? '\n' + last : '');
    }, function () { return '—'; }).then(function (text) {
      LXR.dom.setText(LXR.dom.$('uploadLine'), text);
      return text;
    });
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.drawUploadLine = drawUploadLine;
})();
