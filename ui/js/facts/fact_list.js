// The facts of the current project (loadFacts): the count, the completeness line (which of the
// four kinds of evidence are still missing) and the list of the newest 60.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var el = LXR.dom.el;
  var SHOWN = 60;

  // kind -> [label, mentioned style]; any other kind shows itself, mentioned.
  var KINDS = { price: ['价格', true], spec: ['规格', true], evidence: ['资质', true], updated: ['时效', false] };

  // The four items, each a pattern searched in the text of every fact's kind and value.
  var COMPLETENESS = [
    ['价格', /价|元|￥|¥/],
    ['规格', /规格|型号|参数|尺寸|面积|平米/],
    ['资质', /资质|认证|证书|专利|许可|执照/],
    ['更新时间', /20\d{2}[-/年]/]
  ];

  function missingItems(facts) {
    var text = facts.map(function (f) { return LXR.dom.asText(f.kind) + ' ' + LXR.dom.asText(f.value); }).join('\n');
    return COMPLETENESS.filter(function (c) { return !c[1].test(text); }).map(function (c) { return c[0]; });
  }

  function drawCompleteness(facts) {
    var box = LXR.dom.clear('factComplete');
    var missing = missingItems(facts);
    if (!missing.length) {
      LXR.dom.append(box, [el('b', { className: 'good', text: '四项齐全' }),
                           '（价格 / 规格 / 资质 / 更新时间）——这四项是被 AI 引用的主要依据，你做对了']);
    } else {
      LXR.dom.append(box, [
        el('b', { className: 'warn', text: '还缺 ' + missing.length + ' 项：' + missing.join('、') }),
        el('div', { className: 'small', text: '价格 / 规格 / 资质 / 更新时间这四项越全，AI 越可能引用你' })
      ]);
    }
    LXR.dom.show(box, true);
  }

  function monthDay(ms) {
    var d = new Date(typeof ms === 'number' ? ms : 0);
    return (d.getMonth() + 1) + '-' + d.getDate();
  }

  function factRow(f) {
    var kind = LXR.dom.asText(f.kind);
    var style = KINDS[kind] || [kind, true];
    var value = LXR.dom.asText(f.value);
    return el('div', { className: 'fact-row' }, [
      el('span', {}, el('span', { className: 'fact-tag ' + (style[1] ? 'mentioned' : 'quiet'), text: style[0] })),
      el('span', { className: 'fact-value', title: value, text: value.slice(0, 60) }),
      el('span', { className: 'fact-source', text: LXR.dom.asText(f.source).slice(0, 16) }),
      el('span', { className: 'fact-date', text: monthDay(f.created_at) })
    ]);
  }

  function drawList(facts) {
    var list = LXR.dom.clear('factList');
    LXR.dom.append(list, el('div', { className: 'fact-row fact-head' },
                            ['类型', '内容', '来源', '时间'].map(function (t) { return el('span', { text: t }); })));
    LXR.dom.append(list, facts.slice(0, SHOWN).map(factRow));
    LXR.dom.show(list, true);
  }

  // The summary cards: files that gave facts (by source name) and the facts themselves.
  function drawSummary(facts) {
    var sources = {};
    facts.forEach(function (f) { sources[LXR.dom.asText(f.source)] = true; });
    LXR.dom.setText('factFilesCount', Object.keys(sources).length);
    LXR.dom.setText('factCardsCount', facts.length);
  }

  function loadFacts() {
    if (!HAS_INVOKE) return Promise.resolve();
    return LXR.bridge.call('v2_facts', { projectId: ST.currentId || '' }).then(function (facts) {
      facts = Array.isArray(facts) ? facts : [];
      LXR.dom.setText('factCount', facts.length + ' 条');
      drawSummary(facts);
      if (!facts.length) {
        LXR.dom.show('factList', false);
        LXR.dom.show('factComplete', false);
        return;
      }
      drawCompleteness(facts);
      drawList(facts);
    }).catch(function (e) { console.warn('加载事实卡失败', e); });
  }

  LXR.facts = LXR.facts || {};
  LXR.facts.loadFacts = loadFacts;
  LXR.facts.missingItems = missingItems;
  LXR.loadFacts = loadFacts;
  LXR.onBoot(loadFacts);
})();
