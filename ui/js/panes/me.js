// Me pane ("我的", titled "设置"): the account and device rows, the version row and the diagnostics
// export. The other groups of the pane are added here.
(function () {
  'use strict';
  var el = LXR.dom.el;

  function row(label, hint, control) {
    return el('div', { className: 'set-row' }, [
      el('div', { className: 'set-label' }, [el('div', { text: label }), hint ? el('div', { className: 'set-hint', text: hint }) : null]),
      el('div', { className: 'set-control' }, control)
    ]);
  }

  function group(title, rows) {
    return el('div', { className: 'set-group' }, [el('div', { className: 'set-title', text: title })].concat(rows));
  }

  function drawAccount() {
    LXR.dom.setText('accountBox', AUTH.logged_in ? (AUTH.email || '已登录') : '未登录');
  }

  function exportDiag() {
    if (!HAS_INVOKE) {
      LXR.showMsg('导出：仅客户端内可用');
      return;
    }
    LXR.bridge.call('v2_diag_export').then(function (r) {
      if (!r || !r.ok) {
        LXR.showMsg('诊断信息生成失败');
        return;
      }
      var text = LXR.dom.asText(r.text);
      return LXR.copyText(text).then(function (copied) {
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

  function copyDevice() {
    var id = LXR.dom.$('deviceId').textContent;
    if (id && id !== '—') LXR.copyText(id);
  }

  function build(pane) {
    LXR.dom.append(pane, [
      group('账号与设备', [
        row('当前账号', '登录网页端账号，客户端同步登录态', el('span', { id: 'accountBox', text: '检查登录状态…' })),
        row('设备 ID', '采集记录带本机签名，可用于多方交叉验证', [
          el('code', { id: 'deviceId', text: '—' }),
          el('button', { className: 'btn small', type: 'button', text: '复制', onclick: copyDevice })
        ])
      ]),
      group('关于', [
        row('版本', '', el('span', { id: 'versionRow', text: '客户端 · 让 AI 主动推荐你' })),
        row('诊断信息', '出问题时点这个，复制发给我们，比截图清楚',
            el('button', { className: 'btn small', type: 'button', text: '导出诊断', onclick: exportDiag }))
      ])
    ]);
  }

  LXR.exportDiag = exportDiag;
  LXR.onAuth(drawAccount);
  LXR.panes.define('me', {});
  LXR.setup(function () { build(LXR.dom.$('pane-me')); });
})();
