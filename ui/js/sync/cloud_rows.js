// A stored record as the cloud's device_samples row (21 columns). The record's id, ok, uploaded
// and hallucination stay local. Texts are cut by characters (code points), never inside one.
(function () {
  'use strict';
  var EXCERPT_CHARS = 1000;

  var cutChars = LXR.dom.cutChars;

  function isNumber(v) { return typeof v === 'number' && isFinite(v); }

  function toCloudRow(r, cloudProjectId, deviceId) {
    return {
      question: r.question || '',
      platform: r.platform || '',
      hit: !!r.hit,
      excerpt: cutChars(r.excerpt || '', EXCERPT_CHARS),
      cited_urls: r.cited || [],
      declared_city: r.declared_city || '',
      network_region: r.network_region || '',
      region_mismatch: !!r.region_mismatch,
      captured_at: isNumber(r.captured_at) ? r.captured_at : Date.now(),
      project_id: cloudProjectId || null,
      device_id: deviceId || '',
      sig: r.sig || '',
      channel_used: r.channel_used || 'network',
      fail_code: r.fail_code || null,
      unit_id: r.unit_id || '',
      answer_text: r.answer_text || '',
      shot_url: r.shot_url || '',
      position_no: isNumber(r.position_no) ? r.position_no : null,
      sentiment: r.sentiment || '',
      competitor_hits: r.competitor_hits || null,
      geo_city: r.geo_city || r.declared_city || ''
    };
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.toCloudRow = toCloudRow;
})();
