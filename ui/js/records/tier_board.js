// The tier board: for the question in the ask pane, each result card shows the sample tier as its
// badge, a tier line (N, mention rate with its 95 % interval, and a link asking for more samples
// while the tier needs them) and how many samples mention the brand. Redrawn at boot, on every
// change of the question box and after each collection.
(function () {
  'use strict';
  var el = LXR.dom.el, $ = LXR.dom.$;
  var STYLES = ['tier-seed', 'tier-thin', 'tier-full'];

  function setBadgeStyle(card, style) {
    var badge = card.querySelector('.card-badge');
    if (!badge) return;
    STYLES.forEach(function (s) { badge.classList.remove(s); });
    badge.classList.add('tier-' + style);
  }

  function pct(x) { return Math.round(x * 100); }

  // The interval bar: the range lo..hi (at least 2 points wide, kept inside 0..100) and a mark at
  // the rate.
  function bar(s) {
    var lo = pct(s.lo), hi = pct(s.hi);
    var width = Math.max(2, hi - lo);
    var left = Math.min(lo, 100 - width);
    return el('span', { className: 'tier-bar' }, [
      el('span', { className: 'tier-range', style: 'left:' + left + '%;width:' + width + '%' }),
      el('span', { className: 'tier-mark', style: 'left:' + pct(s.p) + '%' })
    ]);
  }

  function tierLine(card) {
    var line = card.querySelector('.card-tier');
    if (!line) {
      line = el('div', { className: 'card-tier' });
      var foot = card.querySelector('.card-foot');
      card.insertBefore(line, foot || null);
    }
    return line;
  }

  function drawTierLine(line, s, question) {
    LXR.dom.clear(line);
    var tier = s.tier;
    if (!tier.figures) {
      LXR.dom.append(line, el('span', { className: 'tier-text', text: 'N=' + s.n + ' · ' + tier.note }));
      return;
    }
    LXR.dom.append(line, [
      el('span', { className: 'tier-rate', text: pct(s.p) + '%' }),
      bar(s),
      el('span', { className: 'tier-text', text: pct(s.lo) + '–' + pct(s.hi) + '% · N=' + s.n })
    ]);
    if (tier.note) {
      LXR.dom.append(line, el('button', { className: 'link-btn tier-more', type: 'button', text: tier.note + ' →',
        onclick: function (ev) {
          ev.stopPropagation();   // not the card's own click (the answer overlay)
          LXR.records.askMore(question);
        } }));
    }
  }

  // Redraws the six cards for a question (the question box's text when none is given).
  function renderTierBoard(question) {
    if (question === undefined || question === null) {
      var box = $('askInput');
      question = box ? box.value : '';
    }
    question = LXR.dom.asText(question).trim();
    PLAT_KEYS.forEach(function (key) {
      var card = $('card-' + key);
      if (!card) return;
      if (!question) {
        LXR.ask.setCard(key, { badge: '待检测', mentioned: null });
        setBadgeStyle(card, 'seed');
        return;
      }
      var s = LXR.stats.statOf(question, key);
      LXR.ask.setCard(key, { badge: s.tier.label, mentioned: null,
                             footer: s.n > 0 ? s.hit + ' / ' + s.n + ' 次提到' : '尚未采集' });
      setBadgeStyle(card, s.tier.style);
      drawTierLine(tierLine(card), s, question);
    });
  }

  LXR.records.renderTierBoard = renderTierBoard;

  LXR.setup(function () {
    var box = $('askInput');
    if (box) box.addEventListener('input', function () { renderTierBoard(); });
  });
  // Boot: the records of the current project, then the board for the question in the box.
  LXR.onBoot(function () {
    return LXR.records.loadRecords().then(function () { renderTierBoard(); });
  });
})();
