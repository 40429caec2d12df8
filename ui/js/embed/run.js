// Asking through the embedded AI page: one platform (aiRunOne) types the question into the
// embedded chat page, sends it, waits until the answer stops growing, reads it and its cited links
// and records the result; all six (aiRunAll) embed each platform in turn. The buttons: "开始检测（6
// 家）" above the tabs (LXR.ask.startEmbedded), "全部 6 家" and "只跑当前" in the bar.
(function () {
  'use strict';
  var E = LXR.embed || (LXR.embed = {});
  var $ = LXR.dom.$;

  var RUN_ORDER = ['doubao', 'qwen', 'yuanbao', 'wenxin', 'kimi', 'deepseek'];
  var SWITCHED = '嵌入页面换成了别家，这一家的结果不记录';
  // Waits of a run in milliseconds (a page test shortens them).
  var T = E.timing = {
    settle: 4500, settleLogin: 6000, between: 1500, afterPopups: 600, afterTyping: 800,
    poll: 3000, answerLimit: 85000
  };

  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
  function card(key, badge, body, footer, mentioned) {
    if (LXR.ask && typeof LXR.ask.setCard === 'function')
      LXR.ask.setCard(key, { badge: badge, body: body, footer: footer, mentioned: mentioned });
  }
  function errText(e) { return LXR.bridge.errText(e); }
  // The first n characters of an error's text.
  function errHead(e, n) { return LXR.ask.text.head(errText(e), n); }

  // Stores the result and lets the rest of the page know: upload, praise notice, records, tiers.
  // The arguments and the follow-ups are those of the automated-browser road. Resolves with the
  // stored record, which says whether the store kept the attempt as a failure (an empty page, a
  // sign-in wall), or null when the record could not be written.
  // Nothing of this stops the run: a failure is written to the console and the answer still shows.
  async function record(question, key, hit, answer, links) {
    var stored = null;
    try {
      var earlier = (ST.records || []).slice();
      stored = await LXR.bridge.call('v2_add_record', LXR.ask.successArgs(question, key, answer, links, hit));
      LXR.ask.startUpload();
      if (!LXR.ask.failure.ofRecord(stored)) LXR.ask.praiseCheck(question, key, hit, earlier);
      await LXR.records.loadRecords();
      LXR.records.renderTierBoard(question);
    } catch (e) {
      console.warn('写记录失败', errText(e));
    }
    return stored;
  }

  // One platform, already embedded. seq: the embed this run belongs to (E.switches() after it);
  // when the user embeds another page meanwhile, the run stops without recording anything.
  async function aiRunOne(key, question, seq) {
    if (seq === undefined) seq = E.switches();
    var name = E.tabName(key);
    function stillMine() {
      if (E.switches() !== seq || AI_CUR !== key) throw new Error(SWITCHED);
    }
    var ask = E.askPage, S = E.scripts;
    try {
      stillMine();
      card(key, '采集中…', '正在准备页面…', '请稍候', null);
      E.setHint(name + ' · 准备中');
      await ask(S.closePopups, '__POP__', 'number');
      await sleep(T.afterPopups);
      stillMine();
      var typed = await ask(S.typeQuestion(question), '__TYPE__', 'string');
      if (typed === 'no-input') {
        card(key, '失败', '没找到输入框', '可能需要在页面里登录', null);
        return { ok: false, error: 'NO_INPUT' };
      }
      await sleep(T.afterTyping);
      stillMine();
      await ask(S.send, '__SEND__', 'string');
      card(key, '等回答…', 'AI 正在作答…', '通常 20-60 秒', null);
      E.setHint(name + ' · 等回答中');

      var started = Date.now(), previous = -1, stable = 0;
      while (Date.now() - started < T.answerLimit) {
        await sleep(T.poll);
        stillMine();
        var length = await ask(S.length, '__LEN__', 'number');
        stable = length > previous + 12 ? 0 : stable + 1;
        previous = length;
        if (stable >= 3 && length > 0) break;
      }
      stillMine();
      var answer = await ask(S.answer, '__ANS__', 'string');
      var hit = LXR.ask.brand.isHit(answer, LXR.ask.brand.context());
      var links = await ask(S.citedLinks(E.linkSkip()), '__CITED__', 'list');
      stillMine();
      var stored = HAS_INVOKE ? await record(question, key, hit, answer, links) : null;
      // What the card says comes from what was stored: a failed record is a failure here too,
      // labelled by its failure code as the automated road labels it.
      var failure = LXR.ask.failure.ofRecord(stored);
      if (failure) {
        card(key, '失败', LXR.ask.failure.cardText(failure), failure.label, null);
        return { ok: false, error: failure.label, failCode: failure.code };
      }
      var shown = LXR.ask.text.head(answer.replace(/\s+/g, ' ').trim(), 60);
      card(key, hit ? '提到了' : '没提到', shown || '已采集', hit ? '命中' : '未命中', hit);
      return { ok: true, hit: hit, answer: answer };
    } catch (e) {
      if (errText(e) !== SWITCHED) throw e;
      card(key, '失败', SWITCHED, '可重试', null);
      return { ok: false, error: SWITCHED };
    }
  }

  // A platform that ended at a sign-in: no input box, or a page the store read as a sign-in wall.
  function needsSignIn(outcome) {
    return outcome.error === 'NO_INPUT' || outcome.failCode === 'login_required';
  }

  // All six, in run order. Resolves with the outcomes once the summary has been shown.
  async function aiRunAll(question) {
    var outcomes = [];
    for (var i = 0; i < RUN_ORDER.length; i++) {
      var key = RUN_ORDER[i];
      E.setHint('第 ' + (i + 1) + '/6 家 · ' + E.tabName(key));
      var out;
      try {
        if (!(await E.aiSwitch(key))) throw new Error('嵌入失败');
        var seq = E.switches();
        await sleep(E.needsLogin(key) ? T.settleLogin : T.settle);
        out = await aiRunOne(key, question, seq);
      } catch (e) {
        out = { ok: false, error: errHead(e, 80) };
      }
      outcomes.push({ key: key, ok: !!out.ok, hit: !!out.hit, error: out.error || '', failCode: out.failCode || '' });
      if (i < RUN_ORDER.length - 1) await sleep(T.between);
    }
    var good = outcomes.filter(function (o) { return o.ok; }).length;
    var hits = outcomes.filter(function (o) { return o.ok && o.hit; }).length;
    var failed = outcomes.filter(function (o) { return !o.ok; }).map(function (o) {
      return E.tabName(o.key) + (needsSignIn(o) ? '（需登录）' : '');
    });
    E.setHint('完成 ' + good + '/6');
    var allBtn = $('aiRunAllBtn');
    if (allBtn) allBtn.disabled = false;
    LXR.showMsg('6 家跑完：成功 ' + good + ' 家，提到你 ' + hits + ' 家。\n\n' +
                (failed.length ? '没跑成：' + failed.join('、') + '\n\n（提示需登录的，在嵌入页面里点一下登录即可）'
                               : '全部成功。'));
    return outcomes;
  }

  // The question box's text, trimmed; focuses the box and gives '' when it is empty.
  function questionOrFocus() {
    var box = $('askInput');
    var q = box ? box.value.trim() : '';
    if (!q && box) box.focus();
    return q;
  }

  // Without the native side nothing can be embedded.
  function previewOnly() {
    if (HAS_INVOKE) return false;
    LXR.showMsg('浏览器预览模式无法嵌入页面');
    return true;
  }

  function lockedOut() {
    if (!ASK_LOCK) return false;
    LXR.showMsg('正在采集中，请等这一轮跑完');
    return true;
  }

  // "开始检测（6 家）".
  async function aiAskAllFromTop() {
    var q = questionOrFocus();
    if (!q || previewOnly() || lockedOut()) return;
    var btn = $('askStart');
    ASK_LOCK = true;
    if (btn) btn.disabled = true;
    try {
      if (LXR.panes.current() !== 'ask') {
        var nav = document.querySelector('.nav-item[data-pane=ask]');
        if (nav) nav.click();
      }
      await aiRunAll(q);
    } catch (e) {
      LXR.showMsg('采集出错：' + errHead(e, 200));
    } finally {
      ASK_LOCK = false;
      if (btn) btn.disabled = false;
    }
  }

  // "全部 6 家".
  async function onRunAllButton() {
    var q = questionOrFocus();
    if (!q || previewOnly() || lockedOut()) return;
    var all = $('aiRunAllBtn'), cur = $('aiRunCurBtn');
    ASK_LOCK = true;
    all.disabled = cur.disabled = true;
    try {
      await aiRunAll(q);
    } catch (e) {
      LXR.showMsg('批量采集出错：' + errHead(e, 200));
    } finally {
      ASK_LOCK = false;
      all.disabled = cur.disabled = false;
    }
  }

  // "只跑当前".
  async function onRunCurrentButton() {
    var q = questionOrFocus();
    if (!q) return;
    if (!AI_CUR) { LXR.showMsg('先点上面任意一家，把页面嵌进来'); return; }
    if (lockedOut()) return;
    var key = AI_CUR, name = E.tabName(key);
    if (E.needsLogin(key)) {
      var go = await LXR.askConfirm('「' + name + '」需要登录才能提问。\n\n' +
                                    '请在嵌入的页面里点「登录」完成登录，然后重新点「开始检测」。\n\n' +
                                    '已经登录过了就点「确定」继续。');
      if (!go) return;
      if (lockedOut()) return;
    }
    var btn = $('aiRunCurBtn');
    ASK_LOCK = true;
    btn.disabled = true;
    try {
      var out = await aiRunOne(key, q);
      if (out.ok) {
        LXR.showMsg('「' + name + '」采集完成：' + (out.hit ? '提到了你的品牌' : '没有提到') + '\n\n回答前 300 字：\n' +
                    LXR.ask.text.head(out.answer, 300));
      } else {
        LXR.showMsg('采集失败：' + (out.error || '未知原因') + '\n\n如果提示没找到输入框，多半是没登录，或者页面还在加载。');
      }
    } catch (e) {
      LXR.showMsg('采集出错：' + errHead(e, 200));
    } finally {
      ASK_LOCK = false;
      btn.disabled = false;
      E.setHint('完成');
    }
  }

  E.aiRunOne = aiRunOne;
  E.aiRunAll = aiRunAll;
  LXR.ask = LXR.ask || {};
  LXR.ask.startEmbedded = aiAskAllFromTop;
  LXR.setup(function () {
    var all = $('aiRunAllBtn'), cur = $('aiRunCurBtn');
    if (all) all.addEventListener('click', onRunAllButton);
    if (cur) cur.addEventListener('click', onRunCurrentButton);
  });
})();
