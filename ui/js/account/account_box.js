// The account box of the me pane: who is signed in (initial and name) with "退出登录", or the
// sign-in link when nobody is.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var el = LXR.dom.el;
  LXR.account = LXR.account || {};

  // The name shown for an e-mail: the part before the at sign when the at sign is there and not
  // its first character, else the whole e-mail; "已登录" when that is empty.
  function displayName(email) {
    var text = LXR.dom.asText(email);
    var at = text.indexOf('@');
    var name = at > 0 ? text.slice(0, at) : text;
    return name || '已登录';
  }

  function initial(name) {
    var first = Array.from(LXR.dom.asText(name))[0];
    return first ? first.toUpperCase() : 'U';
  }

  function signOut() {
    LXR.askConfirm('退出后需要重新登录才能提交内容，本地数据不会删除。').then(function (ok) {
      if (!ok) return;
      LXR.bridge.call('auth_logout').catch(function () {}).then(function () {
        AUTH.logged_in = false;
        AUTH.email = '';
        drawAccountBox();
        LXR.dom.show('askLoginHint', true);  // the ask pane's sign-in hint
      });
    });
  }

  function link(text, id, onclick) {
    return el('button', { className: 'link-btn', type: 'button', id: id, text: text, onclick: onclick });
  }

  function drawAccountBox() {
    var box = LXR.dom.clear('accountBox');
    if (!box) return;
    if (AUTH.logged_in) {
      var name = AUTH.email ? displayName(AUTH.email) : '已登录';
      LXR.dom.append(box, [
        el('span', { className: 'avatar', text: initial(AUTH.email ? name : '') }),
        el('span', { className: 'account-name', id: 'accountName', text: name }),
        link('退出登录', 'signOutLink', signOut)
      ]);
      return;
    }
    LXR.dom.append(box, [
      el('span', { className: 'account-name', id: 'accountName', text: '未登录' }),
      link('登录网页端账号 →', 'signInLink', function () { LXR.account.doLogin(); }),
      el('div', { className: 'account-note', text: '登录后可发布、上传数据、切换云端项目。' + '账号密码只在网页端输入，客户端不保存。' })
    ]);
  }

  LXR.account.displayName = displayName;
  LXR.account.drawAccountBox = drawAccountBox;
  LXR.onAuth(drawAccountBox);
})();
