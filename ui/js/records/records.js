// The current project's records (ST.records, newest first) and the records list of the 问答记录
// pane: one row per question with its latest time, mention rate and sample tier.
(function () {
  'use strict';
  var el = LXR.dom.el, $ = LXR.dom.$, asText = LXR.dom.asText;
  var loads = 0;   // calls of loadRecords so far: only the latest one's answer is taken

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  // Local "MM-DD HH:mm" of a time in milliseconds; '—' when it is not a time.
  function shortTime(ms) {
    var d = new Date(Number(ms));
    if (isNaN(d.getTime())) return '—';
    return pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  // One entry per distinct question in the order of first occurrence in the newest-first list:
  // {question, latest (captured_at of its newest record), count, hits}. Failures count too.
  function byQuestion(records) {
    var order = [], seen = {};
    records.forEach(function (r) {
      if (!r) return;
      var q = asText(r.question);
      var g = Object.prototype.hasOwnProperty.call(seen, q) ? seen[q] : null;
      if (!g) {
        g = seen[q] = { question: q, latest: r.captured_at, count: 0, hits: 0 };
        order.push(g);
      }
      g.count += 1;
      if (r.hit) g.hits += 1;
    });
    return order;
  }

  function askMore(question) {
    if (LXR.ask && typeof LXR.ask.deepSample === 'function') LXR.ask.deepSample(question);
  }

  function row(cells, className) {
    return el('div', { className: 'rec-row' + (className ? ' ' + className : '') },
              cells.map(function (c, i) { return el('div', { className: 'rec-cell rec-c' + i }, c); }));
  }

  function questionRow(g) {
    // A question asked on the six platforms once is one sample of it: n = records / 6.
    var tier = LXR.stats.tierOf(Math.round(g.count / 6));
    var rate = el('span', { className: 'rate-tag' + (g.hits > 0 ? ' hit' : ''),
                            text: Math.round(g.hits * 100 / g.count) + '%' });
    var badge = el('span', { className: 'tier-badge tier-' + tier.style, text: tier.label });
    var more = el('button', { className: 'btn small', type: 'button', text: '加采',
                              onclick: function () { askMore(g.question); } });
    return row([shortTime(g.latest), el('span', { className: 'rec-q', title: g.question, text: g.question }),
                [rate, badge], more]);
  }

  // Draws the records list from ST.records.
  function drawList() {
    var list = $('recList');
    if (!list) return;
    LXR.dom.clear(list);
    var groups = byQuestion(Array.isArray(ST.records) ? ST.records : []);
    if (!groups.length) {
      list.appendChild(row(['—', '还没有记录，去 AI 问答问一句', '—', '—'], 'rec-none'));
      return;
    }
    groups.forEach(function (g) { list.appendChild(questionRow(g)); });
  }

  // Reads the current project's records (at most 500, newest first) into ST.records and draws the
  // list. Always resolves: a failed read gives the empty list.
  function loadRecords() {
    var mine = ++loads;
    return LXR.bridge.call('v2_records', { projectId: ST.currentId || '', limit: 500 })
      .then(function (list) { return Array.isArray(list) ? list : []; },
            function (e) { console.error('[v2_records]', LXR.bridge.errText(e)); return []; })
      .then(function (list) {
        if (mine !== loads) return ST.records;   // a later load is under way; it draws
        ST.records = list;
        drawList();
        return list;
      });
  }

  function exportCsv() {
    if (!HAS_INVOKE) return LXR.showMsg('导出：仅客户端内可用');
    if (!ST.records.length) return LXR.showMsg('还没有记录可导出');
    LXR.bridge.call('v2_export_csv', { projectId: ST.currentId || '' }).then(function (path) {
      LXR.showMsg('已导出到桌面：\n' + asText(path));
    }, function (e) { LXR.showFail('导出失败：', e); });
  }

  // Records that do not mention the brand; a failed record mentions nothing.
  function showMisses() {
    var records = ST.records;
    if (!records.length) return LXR.showMsg('还没有记录');
    var misses = records.filter(function (r) { return !(LXR.stats.isGood(r) && r.hit); });
    if (!misses.length) return LXR.showMsg('全部记录都提到了你的品牌');
    LXR.showMsg('未提及的记录共 ' + misses.length + ' 条\n首个：' + asText(misses[0].question) +
                '（' + asText(misses[0].platform) + '）');
  }

  LXR.records = { loadRecords: loadRecords, drawList: drawList, exportCsv: exportCsv, showMisses: showMisses,
                  shortTime: shortTime, askMore: askMore };
})();
