// The embedded road's place in the ask pane: the six platform tabs, the stage that the embedded AI
// page lies over (with its placeholder) and the bar below it; the stage's rectangle in window
// pixels (aiStageRect), embedding a platform (aiSwitch) and keeping the page on the stage when the
// window is resized or the pane scrolls.
(function () {
  'use strict';
  var E = LXR.embed || (LXR.embed = {});
  var el = LXR.dom.el, $ = LXR.dom.$;

  // Tab order; `login`: the platform needs a sign-in before it answers.
  var PLATFORMS = [
    { key: 'doubao', name: '豆包', login: false },
    { key: 'qwen', name: '千问', login: false },
    { key: 'deepseek', name: 'DeepSeek', login: true },
    { key: 'yuanbao', name: '元宝', login: false },
    { key: 'wenxin', name: '文心', login: false },
    { key: 'kimi', name: 'Kimi', login: false }
  ];
  var HINT_START = '点上面任意一家可单独问；点顶部「开始检测」自动跑 6 家';
  var switches = 0;   // embeds started so far: a run notices that the page changed under it
  var placing = null; // a pending re-placement after scrolling

  function platform(key) {
    for (var i = 0; i < PLATFORMS.length; i++) if (PLATFORMS[i].key === key) return PLATFORMS[i];
    return null;
  }
  function tabName(key) { var p = platform(key); return p ? p.name : key; }

  // The chat page of a platform, from the program's settings.
  function pageUrl(key) {
    var s = window.__LXR__ && window.__LXR__.settings;
    var pages = s && s.aiPages;
    return pages && typeof pages[key] === 'string' ? pages[key] : '';
  }

  // Address fragments never counted as cited sources (with the page's own static files).
  function linkSkip() {
    var s = window.__LXR__ && window.__LXR__.settings;
    var hosts = s && typeof s.aiLinkSkip === 'string' ? s.aiLinkSkip.split(',') : [];
    return hosts.map(function (h) { return h.trim(); }).filter(Boolean)
      .concat(['/static/', '.js', '.css', '.png', '.jpg', '.woff', '.ico']);
  }

  function setHint(text) { LXR.dom.setText('aiHint', text); }

  function markTab(key) {
    document.querySelectorAll('#platTabs .plat-tab').forEach(function (t) {
      t.classList.toggle('active', t.dataset.plat === key);
    });
  }

  // lines: [bold first line, further lines...]
  function showPlaceholder(lines) {
    var ph = $('aiPlaceholder');
    if (!ph) return;
    LXR.dom.clear(ph);
    if (lines) {
      LXR.dom.append(ph, lines.map(function (line, i) {
        return i === 0 ? el('b', { text: line }) : el('p', { text: line });
      }));
    }
    ph.hidden = !lines;
  }

  function clamp(v, lo, hi) { return Math.min(Math.max(v, lo), hi); }

  // The stage in logical window pixels, kept off the title bar (96 px) and the window's bottom
  // edge; null when there is no stage or it is not shown.
  function aiStageRect() {
    var stage = $('aiStage');
    if (!stage) return null;
    var r = stage.getBoundingClientRect();
    if (!r.width && !r.height) return null;
    var W = window.innerWidth, H = window.innerHeight;
    var tabs = $('platTabs');
    var tabBottom = tabs ? tabs.getBoundingClientRect().bottom : -Infinity;
    var x = clamp(r.left, 0, W - 100), y, w, h;
    w = Math.max(Math.min(r.width, W - x - 8), 120);
    if (tabBottom > r.top) {
      // The layout squeezed the tabs into the stage: start below them.
      y = Math.max(tabBottom + 2, 96);
      h = Math.max(r.bottom - y, 120);
      if (y + h > H - 16) h = Math.max(H - 16 - y, 120);
    } else {
      y = Math.max(r.top, 96);
      h = Math.max(r.height, 120);
      if (y + h > H - 12) h = Math.max(H - 12 - y, 120);
    }
    return { x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h) };
  }

  // Embeds a platform's chat page on the stage. Resolves when it is embedded; rejects with the
  // failure (after showing it) when the page could not be embedded.
  function aiSwitch(key) {
    if (!HAS_INVOKE) {
      LXR.showMsg('浏览器预览模式无法嵌入页面');
      return Promise.resolve(false);
    }
    var rect = aiStageRect();
    if (!rect) return Promise.resolve(false);
    switches += 1;
    markTab(key);
    showPlaceholder(null);
    var p = platform(key);
    return LXR.bridge.call('ai_embed_open', { key: key, url: pageUrl(key), x: rect.x, y: rect.y, w: rect.w, h: rect.h })
      .then(function () {
        AI_CUR = key;
        setHint(tabName(key) + (p && p.login ? ' · 需要登录' : ' · 可以直接问'));
        return true;
      }, function (e) {
        var text = LXR.ask.text.head(LXR.bridge.errText(e), 220);
        setHint('嵌入失败');
        showPlaceholder(['嵌入页面失败', text, '（这段文字会出现在报错时，方便定位）']);
        LXR.showMsg('嵌入页面失败：' + text);
        throw e;
      });
  }

  function replace() {
    if (!AI_CUR) return;
    var rect = aiStageRect();
    if (rect) LXR.bridge.quiet('ai_embed_resize', rect);
  }

  function replaceSoon() {
    if (!AI_CUR || placing) return;
    placing = setTimeout(function () { placing = null; replace(); }, 60);
  }

  function build() {
    var tabs = $('platTabs'), area = $('embedArea');
    if (!tabs || !area) return;
    LXR.dom.clear(tabs);
    PLATFORMS.forEach(function (p, i) {
      var t = el('button', { className: 'plat-tab' + (i === 0 ? ' active' : ''), type: 'button', text: p.name,
                             dataset: { plat: p.key } });
      t.addEventListener('click', function () { aiSwitch(p.key).catch(function () {}); });
      LXR.dom.append(tabs, t);
    });
    var stage = el('div', { id: 'aiStage', className: 'ai-stage' }, [
      el('div', { id: 'aiPlaceholder', className: 'ai-placeholder' })
    ]);
    var bar = el('div', { className: 'ai-bar' }, [
      el('span', { id: 'aiHint', className: 'ai-hint', text: HINT_START }),
      el('button', { id: 'aiRunCurBtn', className: 'btn', type: 'button', title: '只跑当前这一家', text: '只跑当前' }),
      el('button', { id: 'aiRunAllBtn', className: 'btn primary', type: 'button', title: '依次跑 6 家，约 4-6 分钟',
                     text: '全部 6 家' })
    ]);
    LXR.dom.clear(area);
    LXR.dom.append(area, [stage, bar]);
    area.hidden = false;
    showPlaceholder(['点上面任意一家，页面会嵌在这里', '你可以在里面自己提问，也可以点下面「开始检测」由系统自动问',
                     '豆包 / 元宝 / 文心 不用登录就能问；DeepSeek 需要先登录']);

    window.addEventListener('resize', replace);
    window.addEventListener('scroll', replaceSoon, true);  // the window, the ask pane and what is in it
    // Coming back to the ask pane: the page may have been resized while the pane was away.
    document.querySelectorAll('.nav-item[data-pane=ask]').forEach(function (n) {
      n.addEventListener('click', function () { setTimeout(replace, 0); });
    });
  }

  E.PLATFORMS = PLATFORMS;
  E.tabName = tabName;
  E.needsLogin = function (key) { var p = platform(key); return !!(p && p.login); };
  E.linkSkip = linkSkip;
  E.setHint = setHint;
  E.switches = function () { return switches; };
  E.aiStageRect = aiStageRect;
  E.aiSwitch = aiSwitch;
  LXR.setup(build);
})();
