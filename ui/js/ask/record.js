// Keeping every collection outcome: the arguments of v2_add_record for a good answer and for a
// failure, the call itself, the upload started afterwards and the praise check. Both asking roads
// use these.
(function () {
  'use strict';
  var head = function (v, n) { return LXR.ask.text.head(v, n); };

  function textLinks(links) {
    return (Array.isArray(links) ? links : []).filter(function (l) { return typeof l === 'string'; }).slice(0, 30);
  }

  // The arguments every good answer is recorded with.
  function successArgs(question, key, answer, links, hit) {
    var ctx = LXR.ask.brand.context();
    var text = LXR.dom.asText(answer);
    return {
      question: question,
      platform: key,
      hit: !!hit,
      excerpt: head(text, 300),
      cited: textLinks(links),
      declaredCity: ctx.city,
      networkRegion: LXR.ask.brand.region(),
      ok: true,
      failCode: null,
      answerText: text
    };
  }

  // A good answer of the automated browser: the common arguments with the screenshot, the brand,
  // the city and the competitors named in the answer.
  function browserSuccessArgs(question, key, reply, hit) {
    var ctx = LXR.ask.brand.context();
    var args = successArgs(question, key, reply.answer, reply.links, hit);
    args.shotUrl = reply.shotUrl;
    args.brand = ctx.brand;
    args.geoCity = ctx.city;
    args.competitorHits = LXR.ask.brand.competitorHits(args.answerText, ctx.competitors);
    return args;
  }

  function failureArgs(question, key, error, code) {
    return {
      question: question,
      platform: key,
      hit: false,
      excerpt: head(error, 300),
      cited: [],
      declaredCity: LXR.ask.brand.context().city,
      networkRegion: LXR.ask.brand.region(),
      ok: false,
      failCode: code || 'other'
    };
  }

  // Promise of the stored record; a failure is written to the console and gives null.
  function addRecord(args) {
    return LXR.bridge.call('v2_add_record', args).catch(function (e) {
      console.error('写入记录失败', LXR.bridge.errText(e));
      return null;
    });
  }

  // Starts an upload of the new records without waiting for it: the automatic upload (which
  // respects the version gate and uploads silently when records are pending).
  function startUpload() {
    try {
      var sync = LXR.sync || {};
      if (typeof sync.autoUpload === 'function') sync.autoUpload();
      else if (typeof sync.uploadSamples === 'function') Promise.resolve(sync.uploadSamples(true)).catch(function () {});
    } catch (e) {
      console.warn('[upload]', e);
    }
  }

  // Praise check after a good answer: compares this hit with the newest earlier good sample of the
  // same question and platform among `earlier` (the records loaded before the run, newest first).
  function praiseCheck(question, key, hit, earlier) {
    try {
      if (!LXR.notices || typeof LXR.notices.f6OnCollect !== 'function') return;
      var before = (earlier || []).filter(function (r) {
        return r && r.question === question && r.platform === key && r.ok !== false;
      });
      var earlierHit = before.length ? !!before[0].hit : false;
      LXR.notices.f6OnCollect(LXR.ask.brand.context().brand, LXR.platName(key), !!hit, earlierHit);
    } catch (e) {
      console.warn('[praise]', e);
    }
  }

  LXR.ask.successArgs = successArgs;
  LXR.ask.browserSuccessArgs = browserSuccessArgs;
  LXR.ask.failureArgs = failureArgs;
  LXR.ask.addRecord = addRecord;
  LXR.ask.startUpload = startUpload;
  LXR.ask.praiseCheck = praiseCheck;
})();
