// The me pane's device and data rows: copy the device id, open the data folder, back up, clear
// the local data (also offered by the account-switch warning), export diagnostics, sync now.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  LXR.account = LXR.account || {};
  var CLEAR_RELOAD_MS = 900;

  function copyDeviceId() {
    var id = LXR.dom.$('deviceId').textContent.trim();
    if (!id || id === '—') {
      LXR.showMsg('设备号还没加载出来，稍等一下再点');
      return;
    }
    LXR.copyText(id).then(function () {
      LXR.showMsg('设备号已复制：' + id + '\n\n客户支持可能需要它来定位问题。');
    });
  }

  function openDataDir() {
    LXR.bridge.call('open_data_dir').catch(function (e) {
      LXR.showMsg('打开目录失败：' + LXR.bridge.errText(e).slice(0, 100) + '\n\n可以手动到 ' + LXR.settings.productDir + ' 查看。');
    });
  }

  function backup() {
    if (!HAS_INVOKE) return;
    var answer = null;
    try { answer = window.prompt('备份到哪个文件夹？（完整路径）', LXR.settings.backupDir); } catch (e) { answer = null; }
    var dir = answer === null ? '' : String(answer).trim();
    if (!dir) return;
    LXR.bridge.call('v2_backup', { toDir: dir }).then(function (path) {
      LXR.showMsg('已备份到：\n' + LXR.dom.asText(path));
    }, function (e) { LXR.showFail('备份失败：', e); });
  }

  function redrawTierBoard() {
    if (!LXR.records || typeof LXR.records.renderTierBoard !== 'function') return;
    var box = LXR.dom.$('askInput');
    LXR.records.renderTierBoard(box ? box.value.trim() : '');
  }

  function doClear() {
    if (!HAS_INVOKE) return Promise.resolve(false);
    return LXR.askConfirm('清空本地采集记录与项目？\n\n登录状态会保留，云端数据不受影响。\n此操作不可撤销。').then(function (ok) {
      if (!ok) return false;
      return LXR.bridge.call('v2_clear_data', { keepAuth: true }).then(function () {
        ST.records = [];
        var reloaded = LXR.records && typeof LXR.records.loadRecords === 'function'
          ? Promise.resolve(LXR.records.loadRecords()).catch(function () {}) : Promise.resolve();
        return reloaded.then(function () {
          redrawTierBoard();
          LXR.showMsg('本地数据已清空');
          setTimeout(function () { location.reload(); }, CLEAR_RELOAD_MS);
          return true;
        });
      }, function (e) {
        LXR.showFail('清空失败：', e);
        return false;
      });
    });
  }

  // Starts writing a text that is still on its way to the clipboard, while the click's user
  // activation lasts (WebKit refuses the clipboard once a bridge reply has been awaited). Resolves
  // with true when written, false when the clipboard refused, null when it cannot be tried this way.
  function copyWhenReady(textPromise) {
    if (!navigator.clipboard || typeof navigator.clipboard.write !== 'function' || typeof ClipboardItem !== 'function') {
      return Promise.resolve(null);
    }
    try {
      var blob = textPromise.then(function (text) { return new Blob([text], { type: 'text/plain' }); });
      return navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]).then(function () { return true; },
                                                                                         function () { return false; });
    } catch (e) {
      return Promise.resolve(null);
    }
  }

  function exportDiag() {
    if (!HAS_INVOKE) {
      LXR.showMsg('导出：仅客户端内可用');
      return;
    }
    var reply = LXR.bridge.call('v2_diag_export');
    var report = reply.then(function (r) {
      if (!r || !r.ok) throw new Error('诊断信息生成失败');
      return LXR.dom.asText(r.text);
    });
    report.catch(function () {});
    var copying = copyWhenReady(report);
    reply.then(function (r) {
      if (!r || !r.ok) {
        LXR.showMsg('诊断信息生成失败');
        return;
      }
      var text = LXR.dom.asText(r.text);
      return copying.then(function (copied) { return copied || LXR.copyText(text); }).then(function (copied) {
        if (copied) {
          LXR.showMsg('诊断信息已复制（' + text.length + ' 字）。\n直接粘贴发给我们即可。');
          return;
        }
        return LXR.bridge.call('open_data_dir').then(function (path) {
          LXR.showMsg('诊断信息已生成（' + text.length + ' 字），数据目录已打开：\n' + LXR.dom.asText(path));
        }, function () { LXR.showMsg(text.slice(0, 400)); });
      });
    }).catch(function (e) { LXR.showFail('导出失败：', e); });
  }

  // "立即同步": a loud upload through the cloud road.
  function syncNow() {
    if (LXR.sync && typeof LXR.sync.uploadSamples === 'function') LXR.sync.uploadSamples(false);
  }

  LXR.account.copyDeviceId = copyDeviceId;
  LXR.account.openDataDir = openDataDir;
  LXR.account.backup = backup;
  LXR.account.doClear = doClear;
  LXR.account.exportDiag = exportDiag;
  LXR.account.syncNow = syncNow;
  LXR.doClear = doClear;
  LXR.exportDiag = exportDiag;
})();
