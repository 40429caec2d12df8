// Following the cloud's current project (syncProjectFromCloud): 3 s after the page starts, then
// every 60 s and whenever the window gains focus; always silent. A cloud project bound to one of
// this machine's projects (its client_local_id) is followed under that local id, so the store,
// the records and the uploads stay on the local project; any other is taken by its cloud id.
(function () {
  'use strict';
  var FIRST_MS = 3000;
  var EVERY_MS = 60000;

  function textOf(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && isFinite(v)) return String(v);
    return '';
  }

  function currentIdOf(o) {
    return textOf(o.current_project_id) || textOf(o.currentProjectId) ||
           textOf(o.current && o.current.id) || textOf(o.profile && o.profile.current_project_id);
  }

  function projectsOf(o) {
    if (Array.isArray(o.projects)) return o.projects;
    if (Array.isArray(o.list)) return o.list;
    if (Array.isArray(o.items)) return o.items;
    return [];
  }

  // The page's id for a cloud project: its local id when it is bound to a project of this store.
  function pageIdFor(cloudId, entries, local) {
    for (var i = 0; i < entries.length; i++) {
      var e = entries[i];
      if (!e || textOf(e.id) !== cloudId) continue;
      var bound = textOf(e.client_local_id);
      return bound && local.indexOf(bound) >= 0 ? bound : cloudId;
    }
    return cloudId;
  }

  function reduceEntry(e, local) {
    var cloudId = textOf(e.id);
    var bound = textOf(e.client_local_id);
    return {
      id: bound && local.indexOf(bound) >= 0 ? bound : cloudId,
      name: textOf(e.name),
      url: textOf(e.url),
      status: textOf(e.status) || 'active'
    };
  }

  function follow(overview, local) {
    var cloudCurrent = currentIdOf(overview);
    if (!cloudCurrent) return;
    var entries = projectsOf(overview).filter(function (e) { return e && typeof e === 'object'; });
    if (entries.length) ST.projects = entries.map(function (e) { return reduceEntry(e, local); });
    var next = pageIdFor(cloudCurrent, entries, local);
    if (next === ST.currentId) {
      LXR.showProjectName();
      return;
    }
    ST.currentId = next;
    LXR.bridge.call('v2_set_current_project', { id: next }).catch(function () {});
    ASK_DETAIL = {};
    LXR.sync.forgetCloudProject();
    LXR.showProjectName();
    if (LXR.records && typeof LXR.records.loadRecords === 'function') {
      Promise.resolve(LXR.records.loadRecords()).catch(function (e) { console.warn('[records]', e); });
    }
  }

  // Resolves when done; never rejects.
  function syncProjectFromCloud() {
    if (!HAS_INVOKE) return Promise.resolve();
    return LXR.bridge.call('auth_token').then(function (token) {
      if (typeof token !== 'string' || !token) return;
      return LXR.cloud.fetch('POST', '/rest/v1/rpc/project_overview', {}, token).then(function (res) {
        if (!res.ok || !res.json || typeof res.json !== 'object') return;
        return LXR.sync.storeProjectIds().then(function (local) { follow(res.json, local); });
      });
    }).catch(function (e) { console.warn('[项目同步]', LXR.bridge.errText(e)); });
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.syncProjectFromCloud = syncProjectFromCloud;
  LXR.setup(function () {
    setTimeout(syncProjectFromCloud, FIRST_MS);
    setInterval(syncProjectFromCloud, EVERY_MS);
    window.addEventListener('focus', function () { syncProjectFromCloud(); });
  });
})();
