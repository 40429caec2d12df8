// What a collected answer is measured against: the current project's brand, aliases, city and
// competitors, the brand-mention test and the region label that goes with every record.
(function () {
  'use strict';

  function textOf(v) { return typeof v === 'string' ? v : ''; }

  // {brand, aliases, city, competitors (a list, or null when the project has none)}.
  function context() {
    var p = LXR.currentProject() || {};
    var aliases = Array.isArray(p.aliases) ? p.aliases : Array.isArray(p.brand_aliases) ? p.brand_aliases : [];
    return {
      brand: textOf(p.name),
      aliases: aliases,
      city: textOf(p.city),
      competitors: Array.isArray(p.competitors) ? p.competitors : null
    };
  }

  function isHit(answer, ctx) {
    var stats = LXR.stats;
    if (!stats || typeof stats.isHit !== 'function') return false;
    return !!stats.isHit(answer, ctx.brand, ctx.aliases);
  }

  function region() {
    var stats = LXR.stats;
    if (!stats || typeof stats.getNetworkRegion !== 'function') return '';
    return LXR.dom.asText(stats.getNetworkRegion());
  }

  // Each competitor named in the answer with the index of its first occurrence; null when none is
  // named or the project lists no competitors.
  function competitorHits(answer, competitors) {
    if (!competitors) return null;
    var hits = [];
    competitors.forEach(function (c) {
      var name = textOf(c).trim();
      if (!name) return;
      var at = answer.indexOf(name);
      if (at >= 0) hits.push({ name: name, position: at });
    });
    return hits.length ? hits : null;
  }

  LXR.ask.brand = { context: context, isHit: isHit, region: region, competitorHits: competitorHits };
})();
