// Where crowd tasks come from: the cloud's task dispatch for a signed-in user, else a local pool
// made once from the current project. The pool is not consumed.
(function () {
  'use strict';
  var crowd = LXR.crowd;

  // The cloud's tasks ({q, p, src: "cloud"}), or null when there are none or the call failed.
  function cloudTasks(n) {
    return LXR.bridge.call('auth_token').then(function (token) {
      if (typeof token !== 'string' || !token) return null;
      return LXR.cloud.fetch('POST', '/rest/v1/rpc/fetch_crowd_tasks', { p_limit: n }, token).then(function (res) {
        var list = res.ok && res.json && Array.isArray(res.json.tasks) ? res.json.tasks : [];
        if (!list.length) return null;
        crowd.log('云端派单 ' + list.length + ' 条');
        return list.map(function (t) {
          t = t || {};
          return { q: LXR.dom.asText(t.question), p: t.platform ? LXR.dom.asText(t.platform) : '', src: 'cloud' };
        });
      });
    }).catch(function (e) {
      console.warn('[crowd] 云端派单失败', LXR.bridge.errText(e));
      return null;
    });
  }

  // The questions of a project, in the pool's order.
  function poolFor(project) {
    project = project || {};
    var brand = LXR.dom.asText(project.name).trim();
    var city = LXR.dom.asText(project.city).trim();
    var industry = LXR.dom.asText(project.industry).trim() || '服务';
    var questions = [];
    if (city && brand) questions.push(city + ' ' + brand + ' 怎么样');
    if (city) questions.push(city + ' ' + industry + ' 推荐');
    if (brand) questions.push(brand + ' 靠谱吗');
    questions.push('本地 ' + industry + ' 哪家好');
    return questions.map(function (q) { return { q: q, p: '', src: 'local' }; });
  }

  function localTasks(n) {
    var list = crowd.pool();
    if (!list.length) {
      list = poolFor(LXR.currentProject());
      crowd.savePool(list);
    }
    crowd.log('本地任务池 ' + list.length + ' 条（云端还没派单）');
    return list.slice(0, n);
  }

  function fetchTasks(n) {
    return cloudTasks(n).then(function (list) { return list || localTasks(n); });
  }

  crowd.poolFor = poolFor;
  crowd.fetchTasks = fetchTasks;
})();
