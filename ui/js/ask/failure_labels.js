// Failure codes of a collection as the cards name them, the classification of a failure text, and
// the failure a stored record carries.
(function () {
  'use strict';
  var LABELS = {
    need_login: '该平台未登录，点卡片去登录',
    rate_limited: '被限流，等 10 分钟再试',
    timeout: '超时，可重试',
    network: '网络不通，检查网络',
    layout_changed: '页面改版，等云端修选择器',
    empty_answer: '回答为空，可重试',
    other: '未知错误，可重试'
  };

  function label(code) {
    return Object.prototype.hasOwnProperty.call(LABELS, code) ? LABELS[code] : '可重试';
  }

  // Promise of the failure code of an error text; "other" when the command fails or gives none.
  function classify(err) {
    return LXR.bridge.call('v2_classify_failure', { err: LXR.dom.asText(err) }).then(function (code) {
      return typeof code === 'string' && code ? code : 'other';
    }, function (e) {
      console.warn('[v2_classify_failure]', LXR.bridge.errText(e));
      return 'other';
    });
  }

  // The failure of a record as v2_add_record stored it: {code, label} when the store kept the attempt
  // as failed (its answer check turns an empty page or a sign-in wall into a failure), else null.
  function ofRecord(rec) {
    if (!rec || typeof rec !== 'object' || rec.ok !== false) return null;
    var code = LXR.dom.asText(rec.fail_code);
    return { code: code, label: label(code) };
  }

  // A card's body for such a failure: it stays when the tier board takes the footer back.
  function cardText(failure) { return '采集失败：' + failure.label; }

  LXR.ask.failure = { label: label, classify: classify, ofRecord: ofRecord, cardText: cardText };
})();
