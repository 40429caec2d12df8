// Sample statistics of the page: whether an answer mentions the brand, the mention rate of a
// question on a platform with its 95 % Wilson interval and sample tier, and the region label that
// goes with every record. Pure functions over the loaded records (ST.records); nothing is sent.
// Lengths and positions are counted in UTF-16 code units, as JavaScript strings count them.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';

  // Full-width ASCII forms (U+FF01..U+FF5E) as ASCII, white space removed, lower case.
  function normalize(text) {
    return String(text)
      .replace(/[\uFF01-\uFF5E]/g, function (c) { return String.fromCharCode(c.charCodeAt(0) - 0xFEE0); })
      .replace(/\s+/g, '')
      .toLowerCase();
  }

  // Levenshtein distance; 99 when the lengths differ by more than 2 (never a near match).
  function editDistance(a, b) {
    a = String(a);
    b = String(b);
    if (Math.abs(a.length - b.length) > 2) return 99;
    var prev = [], cur = [], i, j;
    for (j = 0; j <= b.length; j++) prev[j] = j;
    for (i = 1; i <= a.length; i++) {
      cur = [i];
      for (j = 1; j <= b.length; j++) {
        var cost = a.charCodeAt(i - 1) === b.charCodeAt(j - 1) ? 0 : 1;
        cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost);
      }
      prev = cur;
    }
    return prev[b.length];
  }

  // Whether the text holds a piece of the pattern's own length within maxDiff edits (default 1).
  // Pieces are cut at every start; only the last ones run short, so a missing character is found
  // only at the text's end and an inserted one not at all.
  function fuzzyContains(text, pattern, maxDiff) {
    text = String(text);
    pattern = String(pattern);
    var d = typeof maxDiff === 'number' ? maxDiff : 1;
    var L = pattern.length;
    for (var i = 0; i + L - d <= text.length; i++) {
      var piece = text.substr(i, L);
      if (Math.abs(piece.length - L) > d) continue;
      if (editDistance(piece, pattern) <= d) return true;
    }
    return false;
  }

  // Whether the answer mentions the brand or one of its aliases: exactly after normalising, or
  // for names of 4 code units or more with one character different.
  function isHit(answer, brand, aliases) {
    if (!answer || !brand) return false;
    var names = [brand].concat(Array.isArray(aliases) ? aliases : [])
      .filter(function (n) { return typeof n === 'string' && n.trim() !== ''; })
      .map(normalize)
      .filter(function (n) { return n !== ''; });
    if (!names.length) return false;
    var text = normalize(answer);
    for (var i = 0; i < names.length; i++) if (text.indexOf(names[i]) >= 0) return true;
    for (i = 0; i < names.length; i++) {
      if (names[i].length >= 4 && fuzzyContains(text, names[i], 1)) return true;
    }
    return false;
  }

  // 95 % Wilson score interval of a rate p over n samples: {lo, hi} within 0..1.
  function wilson(p, n, z) {
    if (z === undefined) z = 1.96;
    if (!n) return { lo: 0, hi: 1 };
    var z2 = z * z;
    var den = 1 + z2 / n;
    var centre = p + z2 / (2 * n);
    var margin = z * Math.sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    return { lo: Math.max(0, (centre - margin) / den), hi: Math.min(1, (centre + margin) / den) };
  }

  // Sample tier by the number of successful samples: {label, style, figures, note}; note is ''
  // once no more samples are needed.
  function tierOf(n) {
    if (n < 2) return { label: '初步', style: 'seed', figures: false, note: '再采 ' + (2 - n) + ' 条出参考值' };
    if (n < 10) return { label: '样本偏少', style: 'thin', figures: true, note: '再采 ' + (10 - n) + ' 条出正式结论' };
    return { label: '正式', style: 'full', figures: true, note: '' };
  }

  // A record counts as a successful sample unless its ok is false.
  function isGood(r) { return !!r && r.ok !== false; }

  // Statistics of one question on one platform over the loaded records (or the given list):
  // {n, hit, p, lo, hi, tier, failed, total}. Failures count in neither n nor the tier.
  function statOf(question, platform, records) {
    var list = Array.isArray(records) ? records : (Array.isArray(ST.records) ? ST.records : []);
    var total = 0, n = 0, hit = 0;
    list.forEach(function (r) {
      if (!r || r.question !== question || r.platform !== platform) return;
      total += 1;
      if (!isGood(r)) return;
      n += 1;
      if (r.hit) hit += 1;
    });
    var p = n ? hit / n : 0;
    var w = wilson(p, n);
    return { n: n, hit: hit, p: p, lo: w.lo, hi: w.hi, tier: tierOf(n), failed: total - n, total: total };
  }

  var REGIONS = {
    'Asia/Shanghai': '中国·东八区',
    'Asia/Chongqing': '中国·东八区',
    'Asia/Harbin': '中国·东八区',
    'Asia/Urumqi': '中国·东六区',
    'Asia/Hong_Kong': '中国香港',
    'Asia/Macau': '中国澳门',
    'Asia/Taipei': '中国台湾'
  };

  // The region label of this machine from its time-zone name; '' when there is none.
  function getNetworkRegion() {
    try {
      var tz = Intl.DateTimeFormat().resolvedOptions().timeZone;
      if (!tz || typeof tz !== 'string') return '';
      return Object.prototype.hasOwnProperty.call(REGIONS, tz) ? REGIONS[tz] : tz;
    } catch (e) {
      return '';
    }
  }

  LXR.stats = { normalize: normalize, isHit: isHit, fuzzyContains: fuzzyContains, editDistance: editDistance,
                wilson: wilson, tierOf: tierOf, statOf: statOf, isGood: isGood, getNetworkRegion: getNetworkRegion };
})();
