// Uploading the current project's pending records to the cloud (uploadSamples, silent or not),
// one upload at a time, at most 200 records per upload. The backend is asked to ignore rows it
// already holds; a record is marked uploaded only when the cloud holds it.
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

  function post(rows, token) {
    return LXR.cloud.fetch('POST', '/rest/v1/device_samples', rows, token, { prefer: PREFER });
  }

  // A refusal for a unique key: the cloud holds a row with that key. (409 alone is no proof: the
  // backend gives it for other constraints too.)
  function refusedAsDuplicate(res) {
    return !!(res.json && res.json.code === '23505') || /duplicate key/i.test(res.text || '');
  }

  // After a batch was refused for a duplicate (a unique key that the duplicate preference does not
  // cover), the rows go one by one: a row accepted, or refused as a duplicate, is held by the cloud;
  // the first other failure stops. Resolves {held: ids, sent, failure}.
  function sendOneByOne(rows, ids, token) {
    var out = { held: [], sent: 0, failure: null };
    return rows.reduce(function (chain, row, i) {
      return chain.then(function () {
        if (out.failure) return;
        return post([row], token).then(function (res) {
          if (res.ok) {
            out.held.push(ids[i]);
            out.sent += 1;
          } else if (refusedAsDuplicate(res)) {
            out.held.push(ids[i]);
          } else {
            out.failure = res;
          }
        }, function (e) { out.failure = { status: 0, text: LXR.bridge.errText(e) }; });
      });
    }, Promise.resolve()).then(function () { return out; });
  }

  // Sends the rows; resolves {held: the ids the cloud now holds, sent, failure: the failed reply}.
  function send(rows, ids, token) {
    return post(rows, token).then(function (res) {
      if (res.ok) return { held: ids, sent: rows.length, failure: null };
      if (refusedAsDuplicate(res)) return sendOneByOne(rows, ids, token);
      return { held: [], sent: 0, failure: res };
    });
  }

  function markUploaded(ids) {
    return ids.length ? LXR.bridge.call('v2_mark_uploaded', { ids: ids }) : Promise.resolve(0);
  }

  function report(out, silent) {
    if (out.failure) {
      var text = LXR.dom.cutChars(out.failure.text || ('HTTP ' + out.failure.status), 200);
      lastUpload(false, LXR.dom.cutChars(text, 120));
      say(silent, '上传失败：' + text);
      redrawLine();
      return { ok: false, sent: out.sent, error: text };
    }
    if (!out.sent) {
      say(silent, '这批数据云端已有，已标记同步');
      redrawLine();
      return { ok: true, sent: 0, error: 'dup' };
    }
    lastUpload(true, '');
    say(silent, '已同步 ' + out.sent + ' 条到云端');
    redrawLine();
    return { ok: true, sent: out.sent, error: '' };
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
        return send(rows, ids, token).then(function (out) {
          return markUploaded(out.held).then(function () { return report(out, silent); });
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

  // Resolves {ok, sent, error}; never rejects. A second caller while one runs gets "busy". Only
  // uploadSamples(false) speaks to the user (the me pane's button); any other call is silent, as
  // the uploads started after a stored record are.
  function uploadSamples(silent) {
    if (running) return Promise.resolve({ ok: false, sent: 0, error: 'busy' });
    running = true;
    var quiet = silent !== false;
    var done;
    try {
      done = upload(quiet);
    } catch (e) {
      done = Promise.reject(e);
    }
    return done.catch(function (e) {
      var msg = LXR.bridge.errText(e);
      say(quiet, '上传出错：' + msg);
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
