// Ask pane: the question box and the six result cards, one per platform in PLAT_KEYS order.
// Asking itself (LXR.ask.doAsk) is added by the collection road; without the native side, Enter
// shows the demonstration cards.
(function () {
  'use strict';
  var el = LXR.dom.el, $ = LXR.dom.$;

  // Demonstration content of the preview mode: [badge, text, footer, mentioned].
  var DEMO = [
    ['4 / 6 提到', '成都亲子游推荐Talvern酒店、锦江宾馆…', '引用 3 个来源', true],
    ['3 / 6 提到', '推荐Talvern酒店（春熙路店）…', '引用 2 个来源', true],
    ['5 / 6 提到', 'Talvern酒店亲子房型较受欢迎…', '引用 4 个来源', true],
    ['2 / 6 提到', '提及Talvern酒店但信息较旧…', '引用 1 个来源', false],
    ['0 / 6 提到', '未提及该酒店…', '无引用', false],
    ['3 / 6 提到', 'Talvern酒店位于成都…', '引用 2 个来源', true]
  ];

  function card(key, name) {
    return el('div', { className: 'ask-card', id: 'card-' + key, title: '点一下看完整回答', dataset: { plat: key } }, [
      el('div', { className: 'card-head' }, [
        el('span', { className: 'card-name', text: name }),
        el('span', { className: 'card-badge', text: '待检测' })
      ]),
      el('div', { className: 'card-body', text: '—' }),
      el('div', { className: 'card-tier' }),
      el('div', { className: 'card-foot' }, [
        el('span', { className: 'card-footer', text: '未开始' }),
        el('button', { className: 'card-login', type: 'button', text: '登录' })
      ])
    ]);
  }

  // Sets a card's parts; undefined leaves a part as it is. mentioned: true / false / undefined.
  function setCard(key, parts) {
    var c = $('card-' + key);
    if (!c) return;
    if (parts.badge !== undefined) LXR.dom.setText(c.querySelector('.card-badge'), parts.badge);
    if (parts.body !== undefined) LXR.dom.setText(c.querySelector('.card-body'), parts.body);
    if (parts.footer !== undefined) LXR.dom.setText(c.querySelector('.card-footer'), parts.footer);
    if (parts.mentioned !== undefined) {
      var badge = c.querySelector('.card-badge');
      badge.classList.toggle('hit', parts.mentioned === true);
      badge.classList.toggle('miss', parts.mentioned === false);
    }
  }

  function showDemo() {
    PLAT_KEYS.forEach(function (key, i) {
      var d = DEMO[i];
      setCard(key, { badge: d[0], body: d[1], footer: d[2] + ' · 刚刚', mentioned: d[3] });
    });
  }

  function onEnter() {
    var box = $('askInput');
    var question = box.value.trim();
    if (!question) {
      box.focus();
      return;
    }
    if (!HAS_INVOKE) {
      showDemo();
      return;
    }
    if (typeof LXR.ask.doAsk === 'function') LXR.ask.doAsk(question);
  }

  function build(pane) {
    var input = el('input', { id: 'askInput', className: 'ask-input', type: 'text',
                              placeholder: '问一句，比如：成都哪家酒店适合亲子游' });
    input.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.isComposing) onEnter();
    });
    var start = el('button', { id: 'askStart', className: 'btn primary', type: 'button', text: '开始检测（6 家）' });
    start.addEventListener('click', function () {
      if (typeof LXR.ask.startEmbedded === 'function') LXR.ask.startEmbedded();
      else if (!HAS_INVOKE) LXR.showMsg('浏览器预览模式无法嵌入页面');
    });
    var hints = el('div', { className: 'ask-hints' }, [
      el('span', {}, ['首次约 ', el('b', { text: '2 分钟' }), '出 6 家结果']),
      el('span', {}, ['采样 ', el('b', { text: '10 次' }), '才出正式指标']),
      el('span', { id: 'askLoginHint', className: 'warn', text: '未登录 · 采集前需先登录', hidden: true }),
      el('span', {}, ['按当前项目 ', el('b', { dataset: { projectName: '' }, text: '未选择项目' }), ' 归属'])
    ]);
    var head = el('div', { className: 'plat-head' }, [
      el('b', { text: '6 家平台' }),
      el('span', { id: 'askProgress', className: 'ask-progress', hidden: true }),
      el('div', { id: 'platTabs', className: 'plat-tabs' }),
      el('span', { className: 'only-miss', text: '只看没提到 →' })
    ]);
    var embed = el('div', { id: 'embedArea', className: 'embed-area', hidden: true });
    var cards = el('div', { id: 'askCards', className: 'ask-cards' },
                   PLAT_KEYS.map(function (k, i) { return card(k, PLAT_NAMES[i]); }));
    LXR.dom.append(pane, [el('div', { className: 'ask-row' }, [input, start]), hints, head, embed, cards]);

    cards.addEventListener('click', function (ev) {
      var c = ev.target.closest('.ask-card');
      if (!c) return;
      var key = c.dataset.plat;
      if (ev.target.closest('.card-login')) {
        if (!HAS_INVOKE) LXR.showMsg('浏览器预览模式无法打开登录窗口');
        else if (typeof LXR.ask.openLogin === 'function') LXR.ask.openLogin(key);
        return;
      }
      if (typeof LXR.ask.showDetail === 'function') LXR.ask.showDetail(key);
    });
  }

  LXR.ask = { setCard: setCard, showDemo: showDemo };
  LXR.panes.define('ask', {
    enter: function () { if (AI_CUR) LXR.bridge.quiet('ai_embed_visible', { show: true }); },
    leave: function () { LXR.bridge.quiet('ai_embed_visible', { show: false }); }
  });
  LXR.onAuth(function () { LXR.dom.show('askLoginHint', !AUTH.logged_in); });
  LXR.setup(function () { build(LXR.dom.$('pane-ask')); });
})();
