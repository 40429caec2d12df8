// 企业资料 pane: the import drop zone, the facts found so far with the completeness line, and the
// three summary cards. Import and listing live in ui/js/facts/.
(function () {
  'use strict';
  var el = LXR.dom.el;

  function summary(label, id, unit) {
    return el('div', { className: 'sum-card' }, [
      el('div', { className: 'sum-label', text: label }),
      el('div', { className: 'sum-value' }, [el('b', { id: id, text: '0' }), el('span', { className: 'sum-unit', text: unit })])
    ]);
  }

  function build(pane) {
    LXR.dom.append(pane.querySelector('.pane-head'),
                   el('p', { className: 'pane-sub', text: '拖进 Excel / CSV / 文本，自动抽成事实卡，再生成 AI 能读的页面。' }));
    LXR.dom.append(pane, [
      el('div', { className: 'sum-cards' }, [
        summary('已导入文件', 'factFilesCount', '个'),
        summary('已生成事实卡', 'factCardsCount', '条'),
        summary('已发布页面', 'factPagesCount', '页')
      ]),
      el('div', { className: 'drop-zone', id: 'factDrop', tabIndex: 0 }, [
        el('div', { className: 'drop-title', text: '点这里选文件，或把文件拖进来' }),
        el('div', { className: 'drop-hint', text: '支持 CSV / TXT / MD（Excel 请先另存为 CSV）· 原件不出本机' }),
        el('input', { type: 'file', id: 'factFile', className: 'drop-input', multiple: true,
                      accept: '.csv,.txt,.md,.tsv,.xlsx,.xls' })
      ]),
      el('div', { className: 'facts-head' }, [
        el('b', { text: '已抽出的依据' }),
        el('span', { className: 'facts-count', id: 'factCount', text: '0 条' }),
        el('button', { className: 'link-btn', type: 'button', id: 'factRefresh', text: '刷新',
                       onclick: function () { if (LXR.facts) LXR.facts.loadFacts(); } })
      ]),
      el('div', { className: 'facts-complete', id: 'factComplete', hidden: true }),
      el('div', { className: 'facts-list', id: 'factList', hidden: true })
    ]);
  }

  LXR.panes.define('facts', {});
  LXR.setup(function () { build(LXR.dom.$('pane-facts')); });
})();
