// The on-device collection tools of the settings page: the platform choice, the self-test, opening
// a platform's login page and a trial collection, each writing its outcome into the log box.
(function () {
  'use strict';
  var el = LXR.dom.el;
  var call = LXR.bridge.call;

  // Replaces the log with lines; a line is a list of parts, a part is text or {b: text} (bold).
  function log() {
    var box = LXR.dom.clear('collectLog');
    [].slice.call(arguments).forEach(function (line) {
      var parts = Array.isArray(line) ? line : [line];
      box.appendChild(el('div', null, parts.map(function (part) {
        return part && typeof part === 'object' ? el('b', { text: part.b }) : LXR.dom.asText(part);
      })));
    });
  }

  function platformOptions(list) {
    var select = LXR.dom.clear('collectPlatform');
    list.forEach(function (p) { select.appendChild(el('option', { value: p[0], text: p[1] })); });
  }

  function loadPlatforms() {
    if (!HAS_INVOKE) return Promise.resolve();
    return call('collect_check').then(function (r) {
      var list = r && Array.isArray(r.platforms) ? r.platforms : [];
      if (!list.length) return platformOptions([['', '未探测到']]);
      platformOptions(list.map(function (p) { return [LXR.dom.asText(p && p.key), (p && p.name) || (p && p.key)]; }));
    }, function () { platformOptions([['', '读取失败']]); });
  }

  function platform() { return LXR.dom.$('collectPlatform').value; }

  function selfcheck() {
    if (!HAS_INVOKE) return;
    log('正在自检：会临时启动一次本机 Edge（约 10 秒）…');
    return call('collect_selfcheck').then(function (r) {
      r = r || {};
      log(['✅ ', { b: '自检通过' }, ' —— 这台电脑可以承接采集作业'],
          '启动耗时 ' + LXR.dom.asText(r.elapsed_ms) + ' ms ｜ 读到页面标题「' + LXR.dom.asText(r.title) + '」',
          '正文 ' + LXR.dom.asText(r.text_len) + ' 字 ｜ 截图约 ' + Math.round((Number(r.screenshot_b64_len) || 0) / 1024) + ' KB');
    }, function (e) {
      log(['⚠️ ', { b: '自检失败' }, '：' + LXR.bridge.errText(e)], '请确认本机已安装 Microsoft Edge（Windows 10/11 一般自带）。');
    });
  }

  function openLogin() {
    if (!HAS_INVOKE) return;
    return call('collect_open_login', { platform: platform() }).then(function () {
      log(['已打开平台页面 —— 请在弹出的浏览器窗口里 ', { b: '用你自己的账号登录一次' }, '。'],
          '登录完成后回到本页，点「试采一条」。',
          '提示：账号密码只在你本机的浏览器里输入，我们不读取、不保存。');
    }, function (e) { log('打开失败：' + LXR.bridge.errText(e)); });
  }

  function trial() {
    if (!HAS_INVOKE) return;
    var question = LXR.dom.$('collectQuestion').value.trim();
    if (!question) {
      LXR.toast('请先填写问题');
      return;
    }
    var chosen = platform();
    var button = LXR.dom.$('trialBtn');
    log('正在提问（约 20–60 秒，请勿关闭弹出的浏览器窗口）…');
    button.disabled = true;
    return call('collect_ask', { platform: chosen, question: question }).then(function (r) {
      r = r || {};
      var data = r.data && typeof r.data === 'object' ? r.data : null;
      if (r.ok && data) {
        var lines = [['✅ ', { b: '采集成功' }, '（' + LXR.dom.asText(data.platform || chosen) + '）'],
                     '页面：' + LXR.dom.asText(data.page_url)];
        if (data.screenshot) lines.push('截图：' + LXR.dom.asText(data.screenshot));
        lines.push([{ b: '回答摘要' }], LXR.dom.cutChars(data.answer, 1200));
        log.apply(null, lines);
      } else {
        log(['⚠️ ', { b: '未采集到' }, '：' + (r.error ? LXR.dom.asText(r.error) : '未知原因')],
            '常见原因：还没在该平台登录，或页面结构变了 —— 可先点「打开平台登录」登录一次，再试。');
      }
    }, function (e) {
      log('⚠️ 采集失败：' + LXR.bridge.errText(e));
    }).then(function () { button.disabled = false; });
  }

  LXR.collectTools = { loadPlatforms: loadPlatforms, selfcheck: selfcheck, openLogin: openLogin, trial: trial };
})();
