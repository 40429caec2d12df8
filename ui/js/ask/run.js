// One collection run: a question over the six platforms through the automated browser, one
// after the other, 2 s apart. Every outcome is shown on its card, kept in ASK_DETAIL and recorded.
(function () {
  'use strict';
  var SPACING_MS = 2000;
  var hideTimer = null;

  function wait(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

  function progress(text) {
    if (hideTimer) { clearTimeout(hideTimer); hideTimer = null; }
    LXR.dom.setText('askProgress', text);
    LXR.dom.show('askProgress', true);
  }

  function setStartEnabled(on) {
    var b = LXR.dom.$('askStart');
    if (b) b.disabled = !on;
  }

  // A good answer: recorded, uploaded, checked for praise; the card shows its beginning. The store
  // may keep it as a failure all the same (an empty answer, a sign-in wall): then the card and the
  // detail overlay show that failure, labelled by the stored failure code.
  function took(question, key, reply, hit, earlier) {
    return LXR.ask.addRecord(LXR.ask.browserSuccessArgs(question, key, reply, hit)).then(function (stored) {
      LXR.ask.startUpload();
      var failure = LXR.ask.failure.ofRecord(stored);
      if (failure) {
        keepDetail(key, reply, hit, failure.label, false);
        LXR.ask.setCard(key, { footer: failure.label, body: LXR.ask.failure.cardText(failure) });
        return;
      }
      LXR.ask.praiseCheck(question, key, hit, earlier);
      LXR.ask.setCard(key, { body: reply.answer ? LXR.ask.text.clip(reply.answer, 60) : '已采集，无正文', footer: '成功' });
    });
  }

  // A failed collection: labelled by its failure code and recorded as a failure.
  function failed(question, key, reply, error) {
    LXR.ask.setCard(key, { body: error });
    return LXR.ask.failure.classify(reply.error || 'unknown').then(function (code) {
      LXR.ask.setCard(key, { footer: LXR.ask.failure.label(code), body: LXR.ask.text.head(error, 50) });
      return LXR.ask.addRecord(LXR.ask.failureArgs(question, key, error, code));
    }).then(function () { LXR.ask.startUpload(); });
  }

  // ok: whether the attempt counts as good (the reply's own word unless given).
  function keepDetail(key, reply, hit, error, ok) {
    ASK_DETAIL[key] = { platform: key, name: LXR.platName(key), answer: reply.answer, cited: reply.links,
                        at: Date.now(), hit: hit, ok: ok === undefined ? reply.ok : ok, error: error,
                        pageUrl: reply.pageUrl };
  }

  function askOne(question, key, earlier) {
    return LXR.bridge.call('collect_ask', { platform: key, question: question }).then(function (raw) {
      var reply = LXR.ask.readReply(raw);
      var hit = LXR.ask.brand.isHit(reply.answer, LXR.ask.brand.context());
      var error = reply.ok ? '' : reply.error || '采集失败';
      keepDetail(key, reply, hit, error);
      return reply.ok ? took(question, key, reply, hit, earlier) : failed(question, key, reply, error);
    }).catch(function (e) {
      var error = LXR.bridge.errText(e);
      // The overlay shows this run's failure, not an older run's answer.
      keepDetail(key, { ok: false, answer: '', links: [], pageUrl: '' }, false, error);
      LXR.ask.addRecord(LXR.ask.failureArgs(question, key, error, 'other'));
      LXR.ask.setCard(key, { badge: '失败', body: LXR.ask.text.head(error, 60), footer: '可重试' });
    });
  }

  function finish(question) {
    setStartEnabled(true);
    progress('完成 ' + PLAT_KEYS.length + ' / ' + PLAT_KEYS.length);
    hideTimer = setTimeout(function () { hideTimer = null; LXR.dom.show('askProgress', false); }, 4000);
    var records = LXR.records;
    var reload = records && typeof records.loadRecords === 'function' ? records.loadRecords() : null;
    return Promise.resolve(reload).catch(function (e) { console.error('[loadRecords]', e); }).then(function () {
      if (records && typeof records.renderTierBoard === 'function') records.renderTierBoard(question);
    }).catch(function (e) {
      console.error('[renderTierBoard]', e);
    }).then(function () { ASK_LOCK = false; });
  }

  // Runs the question over the six platforms; refused while another run is under way. Returns a
  // promise that settles when the run has ended.
  function runSample(question) {
    if (ASK_LOCK) {
      LXR.showMsg('正在采集中，请等这一轮跑完。');
      return Promise.resolve(false);
    }
    ASK_LOCK = true;
    setStartEnabled(false);
    progress('0 / ' + PLAT_KEYS.length);
    var earlier = (ST.records || []).slice();
    var chain = Promise.resolve();
    PLAT_KEYS.forEach(function (key, i) {
      chain = chain.then(function () {
        progress('第 ' + (i + 1) + ' / ' + PLAT_KEYS.length + ' 家 · ' + PLAT_NAMES[i]);
        LXR.ask.setCard(key, { badge: '采集中…', body: '正在打开浏览器…', footer: '请勿操作弹出的浏览器窗口' });
        return i > 0 ? wait(SPACING_MS) : null;
      }).then(function () { return askOne(question, key, earlier); });
    });
    return chain.catch(function (e) { console.error('[runSample]', e); })
      .then(function () { return finish(question); })
      .then(function () { return true; });
  }

  LXR.ask.runSample = runSample;
})();
