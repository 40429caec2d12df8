// Starting a question from the box (Enter) and asking for more samples of a question.
(function () {
  'use strict';

  function tierWord(n) { return n < 3 ? '初步' : n < 10 ? '样本偏少' : '正式'; }

  // The question asked before sampling a question again, n earlier good samples.
  function repeatText(n) {
    return '这个问题已经采过 ' + n + ' 次。\n\n' +
      '再跑一轮，就是第 ' + (n + 1) + ' 次（当前档位：' + tierWord(n) + '）。\n' +
      (n + 1 < 10 ? '攒够 10 次才会升到「正式」档。' : '已达正式档，可继续积累。') + '\n\n' +
      '继续吗？';
  }

  function earlierSamples(question) {
    return LXR.bridge.call('v2_unit_check', { question: question, platform: 'doubao' }).then(function (n) {
      return typeof n === 'number' && n > 0 ? n : 0;
    }, function (e) {
      console.warn('[v2_unit_check]', LXR.bridge.errText(e));
      return 0;
    });
  }

  // Enter in the question box (the box's text when no question is given). Returns a promise.
  function doAsk(given) {
    var box = LXR.dom.$('askInput');
    var question = LXR.dom.asText(given === undefined && box ? box.value : given).trim();
    if (!question) {
      if (box) box.focus();
      return Promise.resolve();
    }
    if (!HAS_INVOKE) {
      LXR.ask.showDemo();
      return Promise.resolve();
    }
    // A run is under way: say so at once rather than after the run's commands.
    if (ASK_LOCK) return LXR.ask.runSample(question);
    if (!AUTH.logged_in) {
      return LXR.askConfirm('采集前需要先登录。\n\n登录后，采集结果会自动归到「当前项目」，联网时上传到云端。\n\n现在去登录？')
        .then(function (ok) {
          if (ok && LXR.account && typeof LXR.account.openLoginWindow === 'function') LXR.account.openLoginWindow();
        });
    }
    return earlierSamples(question).then(function (n) {
      return n > 0 ? LXR.askConfirm(repeatText(n)) : true;
    }).then(function (go) {
      if (go) return LXR.ask.runSample(question);
    });
  }

  // More samples of a question (records pane, tier hint): one run after the user agrees.
  function deepSample(question) {
    if (!HAS_INVOKE) return Promise.resolve();
    var text = LXR.dom.asText(question);
    var box = LXR.dom.$('askInput');
    if (box) {
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return LXR.askConfirm('对「' + text + '」再跑一轮（6 家各 1 次）？\n\n每轮约 2–5 分钟，期间请不要操作弹出的浏览器窗口。')
      .then(function (ok) {
        if (ok) return LXR.ask.runSample(text);
      });
  }

  LXR.ask.doAsk = doAsk;
  LXR.ask.deepSample = deepSample;
  LXR.ask.repeatText = repeatText;
})();
