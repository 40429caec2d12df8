// Channel one: a share page of the current project on the service's own site, made by the cloud
// procedure create_share.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var el = LXR.dom.el;
  LXR.publish = LXR.publish || {};

  // The page's address from a create_share reply: its url, else the site's /s/ + its id; '' when
  // it has neither.
  function shareAddress(reply) {
    var r = Array.isArray(reply) ? reply[0] : reply;
    if (!r || typeof r !== 'object') return '';
    if (typeof r.url === 'string' && r.url) return r.url;
    var id = r.id !== undefined && r.id !== null && r.id !== '' ? r.id : r.share_id;
    if (id === undefined || id === null || id === '') return '';
    return 'https://' + LXR.settings.serviceSite + '/s/' + encodeURIComponent(LXR.dom.asText(id));
  }

  function missingProcedure() {
    LXR.publish.showResult('shareResult', 'fail', [
      el('b', { text: '云端还缺 create_share 接口。' }),
      '读取端（get_share_snapshot 和 /s/{id} 页面）已经有了，但还没有生成分享页的过程；后端加上 create_share(p_project_id) 就能用。',
      el('br'), '在此之前，可以先用通道二（WordPress）发到自己站。'
    ]);
  }

  function create(projectId) {
    return LXR.bridge.call('auth_token').then(function (token) {
      if (!token) {
        LXR.publish.showResult('shareResult', 'fail', ['未登录。先在「我的」里登录账号。']);
        return;
      }
      return LXR.cloud.fetch('POST', '/rest/v1/rpc/create_share', { p_project_id: projectId }, token).then(function (res) {
        var address = res.ok ? shareAddress(res.json) : '';
        if (address) {
          LXR.dom.setText('shareUrl', address);
          LXR.publish.showResult('shareResult', 'ok', ['已生成：', LXR.publish.link(address), el('br'), '可以复制发给客户，或贴到公众号']);
          return;
        }
        if (res.status === 404 || (res.text || '').indexOf('PGRST202') >= 0) missingProcedure();
        else LXR.publish.showResult('shareResult', 'fail', ['生成失败：HTTP ' + res.status]);
      });
    });
  }

  function createShare() {
    var projectId = ST.currentId;
    if (!projectId || !LXR.currentProject()) {
      LXR.showMsg('还没有选中项目，先在网页端建一个项目');
      return Promise.resolve();
    }
    return LXR.publish.busy('shareBtn', '生成中…', function () {
      return create(projectId).catch(function (e) {
        LXR.publish.showResult('shareResult', 'fail', ['生成失败：' + LXR.bridge.errText(e).slice(0, 120)]);
      });
    });
  }

  LXR.publish.createShare = createShare;
  LXR.publish.shareAddress = shareAddress;
})();
