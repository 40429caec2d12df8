// Me pane ("我的", titled "设置"): the rows of its six groups. What the buttons do lives in
// ui/js/account/ (LXR.account); the handlers look it up when clicked.
(function () {
  'use strict';
  var el = LXR.dom.el;

  // hint: text, or an element that a road redraws (the upload line, the update row).
  function row(label, hint, control) {
    var hintNode = hint instanceof Node ? el('div', { className: 'set-hint' }, hint)
                                        : hint ? el('div', { className: 'set-hint', text: hint }) : null;
    return el('div', { className: 'set-row' }, [
      el('div', { className: 'set-label' }, [el('div', { text: label }), hintNode]),
      el('div', { className: 'set-control' }, control)
    ]);
  }

  function group(title, rows) {
    return el('div', { className: 'set-group' }, [el('div', { className: 'set-title', text: title })].concat(rows));
  }

  // A button whose action is LXR.account[name] at the time of the click.
  function action(text, name, id, primary) {
    return el('button', {
      className: 'btn small' + (primary ? ' primary' : ''), type: 'button', text: text, id: id || '',
      onclick: function () {
        var fn = LXR.account && LXR.account[name];
        if (typeof fn === 'function') fn();
      }
    });
  }

  // A switch kept in settings.json under `key` (see ui/js/account/preferences.js).
  function toggle(key, on) {
    var box = el('input', { type: 'checkbox', checked: on, dataset: { setting: key } });
    return el('label', { className: 'switch' }, [box, el('span', { className: 'switch-track' })]);
  }

  // A choice among [value, label] pairs; `id` for the ones the page itself uses. `other` labels a
  // stored number that is not offered ("#" stands for it), so the list can still show it.
  function choice(key, options, selected, id, other) {
    var data = key ? { setting: key } : {};
    if (other) data.other = other;
    var select = el('select', { className: 'set-select', id: id || '', dataset: data });
    options.forEach(function (o) {
      select.appendChild(el('option', { value: String(o[0]), text: o[1], selected: String(o[0]) === String(selected) }));
    });
    return select;
  }

  function build(pane) {
    LXR.dom.append(pane, [
      group('账号与设备', [
        row('当前账号', '登录网页端账号，客户端同步登录态', el('div', { id: 'accountBox', className: 'account-box', text: '检查登录状态…' })),
        row('设备 ID', '采集记录带本机签名，可用于多方交叉验证', [
          el('code', { id: 'deviceId', text: '—' }),
          action('复制', 'copyDeviceId', 'deviceCopyBtn')
        ])
      ]),
      group('启动与运行', [
        row('开机自动启动', '开机后自动在托盘运行', toggle('autostart', true)),
        row('启动时最小化到托盘', '开机自启时不弹窗打扰', toggle('start_minimized', false)),
        row('工作台打开方式', '内嵌慢的话，可改成用系统浏览器打开',
            choice(null, [['embed', '窗口内嵌（默认）'], ['browser', '系统浏览器']], 'embed', 'consoleModeSelect')),
        row('点关闭按钮时', '缩到托盘后仍在后台采集',
            choice('close_action', [['ask', '每次询问'], ['tray', '缩到托盘'], ['exit', '直接退出']], 'ask'))
      ]),
      group('提醒', [
        row('每日提醒', '到点提醒处理今日 3 件事', toggle('remind_on', true)),
        row('提醒时间', '每天这个点弹一次，不重复打扰',
            el('input', { type: 'time', className: 'set-time', value: '09:00', dataset: { setting: 'remind_time' } }))
      ]),
      group('采集', [
        row('平台间隔', '两次采集之间等待，太快容易被限流',
            choice('collect_gap_sec', [[15, '15 秒'], [30, '30 秒（推荐）'], [60, '60 秒'], [120, '120 秒']], 30, '', '# 秒')),
        row('采集后自动关闭标签', '不留一堆浏览器标签', toggle('auto_close_tab', true))
      ]),
      group('数据', [
        row('数据目录', '采集记录、项目、事实卡都在这里', action('打开目录', 'openDataDir', 'dataDirBtn')),
        row('自动备份', '每天首次启动自动备份，保留最近几份', [
          toggle('auto_backup', true),
          choice('backup_keep', [[3, '保留 3 份'], [7, '保留 7 份'], [14, '保留 14 份']], 7, '', '保留 # 份')
        ]),
        row('云端同步', el('span', { id: 'uploadLine', text: '—' }), action('立即同步', 'syncNow', 'syncNowBtn')),
        row('手动操作', '备份到指定文件夹，或清空本地数据', [
          action('立即备份', 'backup', 'backupBtn'),
          action('清空本地数据', 'doClear', 'clearBtn')
        ])
      ]),
      group('关于', [
        row('版本更新', el('div', { id: 'updateRow', className: 'update-row', text: '正在检查…' }),
            action('立即更新', 'doUpdate', 'updateBtn', true)),
        row('版本', el('span', { id: 'versionRow', text: '客户端 · 让 AI 主动推荐你' }),
            action('检查更新', 'showVersion', 'versionBtn')),
        row('诊断信息', '出问题时点这个，复制发给我们，比截图清楚', action('导出诊断', 'exportDiag', 'diagBtn'))
      ])
    ]);
  }

  LXR.panes.define('me', {});
  LXR.setup(function () { build(LXR.dom.$('pane-me')); });
})();
