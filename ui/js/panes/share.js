// 数据共建 pane: the crowd collection's switch, time window, daily limit, counters, task source
// and run log (the tick and the task sources are in js/crowd/).
(function () {
  'use strict';
  var el = LXR.dom.el;
  var logOpen = false;

  function row(label, hint, control) {
    return el('div', { className: 'set-row' }, [
      el('div', { className: 'set-label' }, [el('div', { text: label }), hint ? el('div', { className: 'set-hint', text: hint }) : null]),
      el('div', { className: 'set-control' }, control)
    ]);
  }

  function showBadge(text, muted) {
    var badge = LXR.dom.setText('crowdBadge', text);
    if (badge) badge.classList.toggle('muted', !!muted);
  }

  function drawLog() {
    var box = LXR.dom.$('crowdLog');
    if (!box) return;
    box.hidden = !logOpen;
    if (!logOpen) return;
    var lines = LXR.crowd.logLines();
    LXR.dom.setText(box, lines.length ? lines.join('\n') : '还没有运行记录');
  }

  function draw() {
    var crowd = LXR.crowd;
    var s = crowd.settings();
    var stat = crowd.stat();
    if (!LXR.dom.$('crowdSwitch')) return;
    LXR.dom.$('crowdSwitch').checked = s.on;
    LXR.dom.$('crowdFrom').value = s.from;
    LXR.dom.$('crowdTo').value = s.to;
    LXR.dom.$('crowdLimit').value = String(s.limit);
    LXR.dom.setText('crowdState', s.on ? '已开启 · ' + s.from + '–' + s.to + ' · 每日 ' + s.limit + ' 条'
                                        : '未开启（开启后只在设定时段、电脑空闲时运行）');
    if (!s.on) showBadge('待开启', true);
    else if (stat.today >= s.limit) showBadge('已达上限', true);
    else if (crowd.inWindowNow(s)) showBadge('运行时段内', false);
    else showBadge('非运行时段', true);
    LXR.dom.setText('crowdToday', stat.today + ' 条');
    LXR.dom.setText('crowdMonth', stat.month + ' 条');
    LXR.dom.setText('crowdPoints', '预计积分 ' + Math.floor(stat.month / 10));
    var pool = crowd.pool();
    LXR.dom.setText('crowdPool', pool.length ? '本地任务池 ' + pool.length + ' 条 · 云端派单接口上线后自动切换'
                                             : '尚未生成任务池（首次运行时会按你的项目自动生成）');
    drawLog();
  }

  function change(patch) {
    var s = LXR.crowd.settings();
    Object.keys(patch).forEach(function (k) { s[k] = patch[k]; });
    LXR.crowd.saveSettings(s);
    draw();
    return s;
  }

  function flip() {
    var s = change({ on: !LXR.crowd.settings().on });
    LXR.crowd.log(s.on ? '已开启共建' : '已关闭共建（立即停止）');
    if (!s.on) return;
    LXR.showMsg(LXR.crowd.inWindowNow(s) ? '共建已开启。只在电脑空闲时运行，你一动鼠标就会暂停。'
                                         : '共建已开启，但现在不在运行时段（' + s.from + '–' + s.to + '）。\n到时自动开始。');
  }

  function build(pane) {
    var head = pane.querySelector('.pane-head');
    LXR.dom.append(head, el('p', { className: 'pane-sub', text: '电脑空闲时参与采集，让你的城市和行业报告更准。关掉即停，不占你白天的使用。' }));
    var sw = el('label', { className: 'crowd-switch' }, [
      el('input', { type: 'checkbox', id: 'crowdSwitch', onchange: flip }), el('span', { className: 'crowd-slider' })
    ]);
    var from = el('input', { type: 'time', id: 'crowdFrom', className: 'crowd-field', onchange: function () { change({ from: this.value }); } });
    var to = el('input', { type: 'time', id: 'crowdTo', className: 'crowd-field', onchange: function () { change({ to: this.value }); } });
    var limit = el('input', { type: 'number', id: 'crowdLimit', className: 'crowd-field num', min: 1, max: 200,
                              onchange: function () { change({ limit: LXR.crowd.clampLimit(this.value) }); } });
    LXR.dom.append(pane, [
      el('div', { className: 'set-group' }, [
        row('参与共建', '', [el('span', { id: 'crowdState', className: 'set-hint' }), sw]),
        row('运行时段', '只在电脑空闲时跑，默认 01:00 – 06:00', [from, el('span', { text: '至' }), to]),
        row('每日上限', '到上限自动停，第二天重置', [limit, el('span', { text: '条 / 天' })]),
        row('今日已贡献', '', [el('b', { id: 'crowdToday' }), el('span', { id: 'crowdBadge', className: 'crowd-badge' })]),
        row('本月已贡献', '', [el('b', { id: 'crowdMonth' }), el('span', { id: 'crowdPoints', className: 'set-hint' })])
      ]),
      el('div', { className: 'set-group' }, [
        el('div', { className: 'set-title crowd-source-head' }, [
          el('span', { text: '任务来源' }),
          el('button', { className: 'link-btn', id: 'crowdLogBtn', type: 'button', text: '查看运行日志',
                         onclick: function () { logOpen = !logOpen; drawLog(); } })
        ]),
        el('p', { className: 'set-hint', text: '任务池优先用云端派单；云端还没派单时，自动用你项目里的关键词生成待采任务，保证功能不空转。' }),
        el('div', { id: 'crowdPool', className: 'crowd-pool' }),
        el('pre', { id: 'crowdLog', className: 'crowd-log', hidden: true }),
        el('p', { className: 'crowd-note' }, [
          el('b', { text: '你贡献的数据会怎么用：' }),
          '只用于让本地和本行业的样本变多、报告更准。',
          '不对外公开你的身份，也不会占用你白天的正常使用——只在设定时段、电脑空闲时跑。'
        ])
      ])
    ]);
    draw();
  }

  LXR.crowd = LXR.crowd || {};
  LXR.crowd.draw = draw;
  LXR.crowd.showBadge = showBadge;
  LXR.crowd.onLog = drawLog;
  LXR.panes.define('share', { enter: draw });
  LXR.setup(function () { build(LXR.dom.$('pane-share')); });
})();
