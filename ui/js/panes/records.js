// 问答记录 pane: the subtitle, the export and filter buttons and the records list (one row per
// question, drawn by LXR.records once the records are loaded).
(function () {
  'use strict';
  var el = LXR.dom.el;

  function build(pane) {
    var head = pane.querySelector('.pane-head');
    LXR.dom.append(head, el('p', { className: 'pane-sub', text: '问过的都在这儿，可筛选、可导出、可生成分享链接。' }));
    var bar = el('div', { className: 'rec-bar' }, [
      el('button', { id: 'recExport', className: 'btn', type: 'button', text: '导出 CSV',
                     onclick: function () { LXR.records.exportCsv(); } }),
      el('button', { id: 'recOnlyMiss', className: 'btn', type: 'button', text: '只看没提到',
                     onclick: function () { LXR.records.showMisses(); } })
    ]);
    var header = el('div', { className: 'rec-row rec-head' },
                    ['最后采集', '问题', '档位 / 提及率', '操作'].map(function (t, i) {
                      return el('div', { className: 'rec-cell rec-c' + i, text: t });
                    }));
    // Until the native side answers, the list holds this invitation.
    var list = el('div', { id: 'recList', className: 'rec-list' },
                  el('p', { className: 'rec-wait', text: '还没有采集记录。去「AI 问答」问一句，结果会出现在这里。' }));
    LXR.dom.append(pane, [bar, el('div', { className: 'rec-table' }, [header, list])]);
  }

  LXR.panes.define('records', {});
  LXR.setup(function () { build(LXR.dom.$('pane-records')); });
})();
