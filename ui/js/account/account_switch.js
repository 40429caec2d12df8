// The account-switch warning: after each refresh of the sign-in state, a sign-in with another
// account than the last one seen on this machine offers (once per page life) to clear local data.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var KEY = LXR.store.KEYS.lastAccount;
  var warned = false;

  function checkAccountSwitch() {
    var current = AUTH.logged_in ? LXR.dom.asText(AUTH.email) : '';
    if (!current) return;
    var previous = LXR.store.get(KEY) || '';
    if (previous === current) return;
    LXR.store.set(KEY, current);
    if (!previous || warned) return;
    warned = true;
    var oldName = LXR.account.displayName(previous), newName = LXR.account.displayName(current);
    LXR.askConfirm('检测到登录账号变了。\n\n' + '上一个账号：' + oldName + '\n' + '当前账号：' + newName + '\n\n' +
                   '本机的采集记录和项目仍属于「' + oldName + '」，不会自动清空，也不会自动传到「' + newName + '」名下。\n' +
                   '如果这次是换测试账号，建议先清空本机数据再开始，免得两边混在一起。\n\n' +
                   '现在去清空？（点「取消」就先留着，稍后自己到「我的 → 清空本地数据」处理）').then(function (ok) {
      if (ok) LXR.account.doClear();
    });
  }

  LXR.onAuth(checkAccountSwitch);
})();
