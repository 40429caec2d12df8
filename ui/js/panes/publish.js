// 互助发布 pane: three channels - a share page on the service's own site, a draft on the user's
// own WordPress site, and the peers' sites (not open yet). What the buttons do lives in
// ui/js/publish/.
(function () {
  'use strict';
  var el = LXR.dom.el;

  // A button whose action is LXR.publish[name] at the time of the click.
  function action(text, name, id, primary) {
    return el('button', {
      className: 'btn' + (primary ? ' primary' : ''), type: 'button', id: id, text: text,
      onclick: function () {
        var fn = LXR.publish && LXR.publish[name];
        if (typeof fn === 'function') fn();
      }
    });
  }

  function field(label, input) {
    return el('label', { className: 'pub-field' }, [el('span', { text: label }), input]);
  }

  function channel(title, children) {
    return el('div', { className: 'pub-channel' }, [el('div', { className: 'pub-title', text: title })].concat(children));
  }

  function build(pane) {
    LXR.dom.append(pane.querySelector('.pane-head'),
                   el('p', { className: 'pane-sub', text: '把生成的页面发到自己网站，或发到同行站点。发得越多，AI 越容易看到你。' }));
    LXR.dom.append(pane, [
      channel('通道一 · 发到本站', [
        el('div', { className: 'pub-row' }, [
          el('span', { className: 'pub-label', text: '专属页面地址' }),
          el('span', { className: 'pub-url', id: 'shareUrl', text: '尚未生成' }),
          action('生成页面', 'createShare', 'shareBtn', true)
        ]),
        el('p', { className: 'pub-note', text: '生成后是本站 /s/ 下的一个页面，可以发给客户，或贴到公众号。' }),
        el('p', { className: 'pub-note' }, el('b', { text: '注意：本站域名下有很多客户的页面，权重会互相摊薄；真要推广，建议用通道二发到自己的 WordPress。' })),
        el('div', { className: 'pub-result', id: 'shareResult' })
      ]),
      channel('通道二 · 发到自己的 WordPress', [
        el('div', { className: 'pub-fields' }, [
          field('站点地址', el('input', { type: 'url', id: 'wpSite', placeholder: 'https://www.example.com', autocomplete: 'off' })),
          field('用户名', el('input', { type: 'text', id: 'wpUser', placeholder: 'WordPress 登录名', autocomplete: 'off' })),
          field('应用密码', el('input', { type: 'password', id: 'wpPass', placeholder: 'xxxx xxxx xxxx xxxx', autocomplete: 'new-password' }))
        ]),
        el('p', { className: 'pub-note' }, [
          '应用密码在 WordPress 后台「用户 → 个人资料 → 应用程序密码」里生成，', el('b', { text: '不是登录密码' }),
          '，只能用来发文章。'
        ]),
        el('div', { className: 'pub-actions' }, [
          action('测试连接', 'wpTest', 'wpTestBtn'),
          action('保存配置', 'wpSave', 'wpSaveBtn'),
          action('发布一篇试试', 'wpPublish', 'wpPublishBtn', true)
        ]),
        el('div', { className: 'pub-result', id: 'wpResult' })
      ]),
      channel('通道三 · 发到同行站点', [
        el('p', { className: 'pub-note' }, [
          '这一条需要先有一批愿意收录的站长。客户端已经留好位置，', el('b', { text: '等站长池建起来就能用' }),
          '——届时这里会显示「可投稿的站点列表」和「一键投稿」。'
        ]),
        el('span', { className: 'pub-badge', text: '等待站长入驻' })
      ])
    ]);
  }

  LXR.panes.define('publish', {});
  LXR.setup(function () { build(LXR.dom.$('pane-publish')); });
})();
