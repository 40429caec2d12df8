// Channel two: a draft on the user's own WordPress site. Site and user name are kept in browser
// storage ("lxr_publish_wp"); the application password only in the native credential store
// (f4_wp_save_pass / f4_wp_load_pass), never in browser storage, a log or an attribute of the page.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var el = LXR.dom.el, $ = LXR.dom.$;
  var KEY = LXR.store.KEYS.publishWp;
  LXR.publish = LXR.publish || {};

  function fields() {
    return { site: $('wpSite').value.trim(), user: $('wpUser').value.trim(), pass: $('wpPass').value.trim() };
  }

  function store(f) {
    LXR.store.setJson(KEY, { site: f.site, user: f.user });
    return LXR.bridge.call('f4_wp_save_pass', { site: f.site, user: f.user, pass: f.pass });
  }

  function result(style, parts) { LXR.publish.showResult('wpResult', style, parts); }

  function allFilled(f) {
    if (f.site && f.user && f.pass) return true;
    result('fail', ['三栏都要填：站点地址、用户名、应用密码']);
    return false;
  }

  function wpSave() {
    return store(fields()).then(function () {
      result('ok', ['配置已保存到本机（不会上传）。']);
    }, function (e) { result('fail', [LXR.bridge.errText(e)]); });
  }

  // Testing and publishing save first; a failed save of the password does not stop them.
  function saveQuietly(f) {
    return store(f).catch(function (e) { console.warn('[f4_wp_save_pass]', LXR.bridge.errText(e)); });
  }

  function wpTest() {
    var f = fields();
    return saveQuietly(f).then(function () {
      if (!allFilled(f)) return;
      return LXR.publish.busy('wpTestBtn', '测试中…', function () {
        return LXR.bridge.call('f4_wp_test', { site: f.site, user: f.user, pass: f.pass }).then(function (r) {
          if (r && r.ok) result('ok', ['连接成功。当前 WP 用户：', el('b', { text: (r.user && LXR.dom.asText(r.user)) || '(未返回名字)' })]);
          else result('fail', ['连接失败：' + ((r && r.error) || '未知错误')]);
        }, function (e) { result('fail', ['连接失败：' + LXR.bridge.errText(e).slice(0, 140)]); });
      });
    });
  }

  function escapeHtml(text) {
    return LXR.dom.asText(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function newestSuccess() {
    for (var i = 0; i < ST.records.length; i++) if (ST.records[i] && ST.records[i].ok) return ST.records[i];
    return null;
  }

  // The draft for the newest successful record of the current project's brand and city.
  function draftOf(record, project) {
    var brand = LXR.dom.asText(project.name), city = LXR.dom.asText(project.city);
    var title = (city ? city + ' ' : '') + (brand || '我们的服务') + ' 在 AI 里到底怎么说？实测结果';
    var mention = record.hit ? '<strong>提到了「' + escapeHtml(brand) + '」</strong>' : '<strong>没有提到我们</strong>';
    var when = new Date(typeof record.captured_at === 'number' ? record.captured_at : 0).toLocaleString('zh-CN');
    var content = '<p>我们在 ' + escapeHtml(record.platform || 'AI') + ' 上问了这样一个问题：</p>' +
      '<blockquote>' + escapeHtml(record.question) + '</blockquote>' +
      '<p>AI 的回答里，' + mention + '。</p>' +
      '<p>采集时间：' + escapeHtml(when) + '</p>' +
      '<p><em>（本文由 Vantorel 生成，用于记录 AI 搜索可见度的实测结果）</em></p>';
    return { title: title, content: content };
  }

  function wpPublish() {
    var f = fields();
    return saveQuietly(f).then(function () {
      if (!allFilled(f)) return;
      var project = LXR.currentProject();
      if (!ST.currentId || !project) {
        result('fail', ['还没有选中项目']);
        return;
      }
      var record = newestSuccess();
      if (!record) {
        result('fail', ['还没有采集记录。先去「AI 问答」采一次，采到数据才能发布。']);
        return;
      }
      var draft = draftOf(record, project);
      return LXR.publish.busy('wpPublishBtn', '发布中…', function () {
        return LXR.bridge.call('f4_wp_publish', { site: f.site, user: f.user, pass: f.pass, title: draft.title,
                                                  content: draft.content, status: 'draft' }).then(function (r) {
          if (!r || !r.ok) {
            result('fail', ['发布失败：' + ((r && r.error) || '未知错误')]);
            return;
          }
          var parts = ['已发布为', el('b', { text: '草稿' }), '（不是直接公开，先在 WP 后台看一眼）。'];
          if (r.link) parts.push(el('br'), '预览：', LXR.publish.link(r.link));
          parts.push(el('br'), '确认没问题后，在 WP 后台点「发布」即可。');
          result('ok', parts);
        }, function (e) { result('fail', ['发布失败：' + LXR.bridge.errText(e).slice(0, 140)]); });
      });
    });
  }

  // Fills the fields from browser storage and the native credential store.
  function fill() {
    var saved = LXR.store.getJson(KEY, null) || {};
    var site = typeof saved.site === 'string' ? saved.site : '', user = typeof saved.user === 'string' ? saved.user : '';
    $('wpSite').value = site;
    $('wpUser').value = user;
    if (!HAS_INVOKE || !site || !user) return Promise.resolve();
    return LXR.bridge.call('f4_wp_load_pass', { site: site, user: user }).then(function (pass) {
      if (typeof pass === 'string' && pass && !$('wpPass').value) $('wpPass').value = pass;
    }, function (e) { console.warn('[f4_wp_load_pass]', LXR.bridge.errText(e)); });
  }

  LXR.publish.wpSave = wpSave;
  LXR.publish.wpTest = wpTest;
  LXR.publish.wpPublish = wpPublish;
  LXR.publish.draftOf = draftOf;
  LXR.setup(fill);
})();
