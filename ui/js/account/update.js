// The update row and the update flow: a silent check 4 s after the page loads, a loud one from
// "立即更新" while no newer version is known, then download, digest-checked installer start.
var UPDATE_INFO = null;
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var el = LXR.dom.el;
  LXR.account = LXR.account || {};
  var SILENT_CHECK_MS = 4000;

  function siteUrl(path) { return 'https://' + LXR.settings.serviceSite + path; }

  function drawUpdateRow(info) {
    var row = LXR.dom.clear('updateRow');
    if (!row) return;
    if (info.has_new) {
      LXR.dom.append(row, [
        el('b', { className: 'update-new', text: '有新版本 v' + LXR.dom.asText(info.latest) + '（当前 v' + LXR.dom.asText(info.current) + '）' }),
        info.notes ? el('div', { className: 'update-notes', text: info.notes }) : null
      ]);
    } else {
      LXR.dom.append(row, el('span', { className: 'update-ok', text: '已是最新版本 v' + LXR.dom.asText(info.current) }));
    }
  }

  // Tells about a newer version once per version, through the page notices.
  function noticeOnce(info) {
    var key = LXR.store.KEYS.updateNotifiedPrefix + LXR.dom.asText(info.latest);
    if (LXR.store.get(key)) return;
    LXR.store.set(key, '1');
    if (LXR.notices && typeof LXR.notices.F6Add === 'function') {
      LXR.notices.F6Add('expire', '有新版本 v' + LXR.dom.asText(info.latest),
                        (info.notes || '修复问题、增加功能') + '\n到「我的」里可以一键更新。', {});
    }
  }

  function checkUpdateUI(silent) {
    if (!HAS_INVOKE) return Promise.resolve(null);
    return LXR.bridge.call('check_update').then(function (r) {
      if (!r || !r.ok) {
        if (!silent) LXR.showMsg('检查更新失败：' + ((r && r.error) || '网络不通'));
        return null;
      }
      UPDATE_INFO = r;
      drawUpdateRow(r);
      if (r.has_new) noticeOnce(r);
      else if (!silent) LXR.showMsg('已经是最新版本 v' + LXR.dom.asText(r.current));
      return r;
    }).catch(function (e) {
      if (!silent) LXR.showMsg('检查更新失败：' + LXR.bridge.errText(e).slice(0, 100));
      return null;
    });
  }

  function sizeText(mb, oneDecimal) {
    if (typeof mb !== 'number' || !isFinite(mb) || mb <= 0) return '?';
    return oneDecimal ? mb.toFixed(1) : String(mb);
  }

  function doUpdate() {
    var info = UPDATE_INFO;
    if (!info || !info.has_new) return checkUpdateUI(false);
    return LXR.askConfirm('要更新到 v' + LXR.dom.asText(info.latest) + ' 吗？\n\n' + (info.notes ? info.notes + '\n\n' : '') +
                          '大小约 ' + sizeText(info.size_mb, false) + ' MB\n' + '更新不会影响你的本地数据和登录状态。\n\n' +
                          '点「确定」开始下载。').then(function (ok) {
      if (!ok) return;
      LXR.showMsg('正在下载新版本…\n\n下载完会自动打开安装程序，按提示点「下一步」即可。');
      var url = info.exe_url || siteUrl('/down/Vantorel-Setup.exe');
      return LXR.bridge.call('download_update', { url: url }).then(function (d) {
        if (!d || !d.ok) {
          LXR.showMsg('下载失败：' + ((d && d.error) || '未知错误') + '\n\n' + '可以到 ' + siteUrl('/down/') + ' 手动下载安装包。');
          return;
        }
        LXR.showMsg('下载完成（' + sizeText(d.size_mb, true) + ' MB），正在打开安装程序…');
        return LXR.bridge.call('run_update_installer', { path: d.path, silent: false }).then(function (run) {
          if (run && run.ok) LXR.showMsg('安装程序已打开。\n\n按提示点「下一步」完成后，重新打开客户端就是新版本了。');
          else LXR.showMsg('打开安装程序失败：' + LXR.dom.asText(run && run.error) + '\n\n文件在这里：\n' + LXR.dom.asText(d.path));
        });
      });
    }).catch(function (e) { LXR.showMsg('更新失败：' + LXR.bridge.errText(e).slice(0, 150)); });
  }

  // "检查更新" of the version row.
  function showVersion() {
    var about = HAS_INVOKE ? LXR.bridge.call('app_about').catch(function () { return null; }) : Promise.resolve(null);
    return about.then(function (a) {
      var version = a && a.version ? LXR.dom.asText(a.version) : '—';
      LXR.showMsg('当前版本：v' + version + '\n\n有新版本会在这里提示。\n' +
                  '也可以到 ' + siteUrl('/down/') + ' 下载最新安装包，直接覆盖安装，本地数据不会丢。');
    }).catch(function (e) { LXR.showMsg('检查失败：' + LXR.bridge.errText(e).slice(0, 100)); });
  }

  LXR.account.checkUpdateUI = checkUpdateUI;
  LXR.account.doUpdate = doUpdate;
  LXR.account.showVersion = showVersion;
  LXR.checkUpdateUI = checkUpdateUI;
  LXR.setup(function () { setTimeout(function () { checkUpdateUI(true); }, SILENT_CHECK_MS); });
})();
