// Uploading the current project's pending records to the cloud (uploadSamples, silent or not),
// one upload at a time, at most 200 records per upload. The backend is asked to ignore rows it
// already holds, so a record is marked uploaded only when the cloud accepted its batch.
(function () {
  'use strict';
  var BATCH = 200;
  var PREFER = 'return=minimal,resolution=ignore-duplicates';
  var running = false;

  function say(silent, text) { if (!silent) LXR.showMsg(text); }

  function lastUpload(ok, msg) { ST.lastUpload = { at: Date.now(), ok: ok, msg: msg }; }

  function redrawLine() {
    if (LXR.sync && typeof LXR.sync.drawUploadLine === 'function') LXR.sync.drawUploadLine();
  }

  function deviceId() {
    return LXR.bridge.call('v2_device_info').then(function (d) {
      return d && typeof d.device_id === 'string' ? d.device_id : '';
    }, function () { return ''; });
  }

  function sendPending(token, cloudId, silent) {
    return LXR.bridge.call('v2_pending_uploads', { projectId: ST.currentId || '', limit: BATCH }).then(function (list) {
      var records = Array.isArray(list) ? list : [];
      if (!records.length) {
        say(silent, '本地没有待上传的数据');
        return { ok: true, sent: 0, error: '' };
      }
      return deviceId().then(function (device) {
        var rows = records.map(function (r) { return LXR.sync.toCloudRow(r, cloudId, device); });
        var ids = records.map(function (r) { return r.id; });
        return LXR.cloud.fetch('POST', '/rest/v1/device_samples', rows, token, { prefer: PREFER }).then(function (res) {
          if (!res.ok) {
            var text = LXR.cutChars(res.text || ('HTTP ' + res.status), 200);
            lastUpload(false, LXR.cutChars(text, 120));
            say(silent, '上传失败：' + text);
            redrawLine();
            return { ok: false, sent: 0, error: text };
          }
          return LXR.bridge.call('v2_mark_uploaded', { ids: ids }).then(function () {
            lastUpload(true, '');
            say(silent, '已同步 ' + rows.length + ' 条到云端');
            redrawLine();
            return { ok: true, sent: rows.length, error: '' };
          });
        });
      });
    });
  }

  function upload(silent) {
    if (ST.blocked) {
      if (ST.blockedText) say(silent, ST.blockedText);
      return Promise.resolve({ ok: false, sent: 0, error: 'blocked' });
    }
    return LXR.sync.ensureFreshToken().then(function (token) {
      if (!token) {
        say(silent, '还没登录，数据先存在本地。\n登录后会自动补传。');
        lastUpload(false, '未登录');
        return { ok: false, sent: 0, error: 'no_token' };
      }
      return LXR.sync.resolveCloudProject(token).then(function (cloudId) {
        if (!cloudId) {
          say(silent, '云端还没有对应项目。\n请先在网页端新建同名项目（客户端会带 client_local_id 自动对上），再来上报。');
          lastUpload(false, '云端无对应项目');
          return { ok: false, sent: 0, error: 'no_cloud_project' };
        }
        return sendPending(token, cloudId, silent);
      });
    });
  }

  // Resolves {ok, sent, error}; never rejects. A second caller while one runs gets "busy".
  function uploadSamples(silent) {
    if (running) return Promise.resolve({ ok: false, sent: 0, error: 'busy' });
    running = true;
    var done;
    try {
      done = upload(!!silent);
    } catch (e) {
      done = Promise.reject(e);
    }
    return done.catch(function (e) {
      var msg = LXR.bridge.errText(e);
      say(!!silent, '上传出错：' + msg);
      return { ok: false, sent: 0, error: msg };
    }).then(function (result) {
      running = false;
      return result;
    });
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.uploadSamples = uploadSamples;
  LXR.sync.uploadRunning = function () { return running; };
})();
