// The cloud project of the current local project (resolveCloudProject): remembered for the page,
// kept in browser storage under "lxr_cloud_pid_" + local id, found by its client_local_id, or bound
// once when exactly one unbound cloud project carries the local project's name.
(function () {
  'use strict';
  var store = LXR.store;

  function storageKey(localId) { return store.KEYS.cloudPidPrefix + localId; }

  function idText(v) {
    if (typeof v === 'string') return v;
    if (typeof v === 'number' && isFinite(v)) return String(v);
    return '';
  }

  function remember(localId, cloudId) {
    ST.cloudProjectId = cloudId;
    ST.cloudProjectLocalId = localId;
    store.set(storageKey(localId), cloudId);
    return cloudId;
  }

  // Forgets the remembered id (the current project changed).
  function forgetCloudProject() {
    ST.cloudProjectId = null;
    ST.cloudProjectLocalId = null;
  }

  function rows(res) { return res && res.ok && Array.isArray(res.json) ? res.json : []; }

  function byLocalId(localId, token) {
    var path = '/rest/v1/projects?select=id&client_local_id=eq.' + encodeURIComponent(localId) + '&limit=1';
    return LXR.cloud.fetch('GET', path, undefined, token).then(function (res) {
      var first = rows(res)[0];
      return first ? idText(first.id) : '';
    });
  }

  // The ids of this machine's projects (the store's), [] when they cannot be read.
  function storeProjectIds() {
    return LXR.bridge.call('v2_projects').then(function (list) {
      return (Array.isArray(list) ? list : []).map(function (p) { return p && idText(p.id); });
    }, function () { return []; });
  }

  // The one cloud project of that name that no client has bound yet, bound now; '' otherwise.
  function bindByName(localId, name, token) {
    var path = '/rest/v1/projects?select=id,client_local_id&name=eq.' + encodeURIComponent(name) + '&limit=5';
    return LXR.cloud.fetch('GET', path, undefined, token).then(function (res) {
      var found = rows(res);
      if (found.length !== 1 || !found[0] || found[0].client_local_id || !idText(found[0].id)) return '';
      var cloudId = idText(found[0].id);
      return LXR.cloud.fetch('PATCH', '/rest/v1/projects?id=eq.' + encodeURIComponent(cloudId),
                             { client_local_id: localId }, token, { prefer: 'return=minimal' })
        .catch(function () {})
        .then(function () { return cloudId; });
    });
  }

  // Resolves the cloud project id for the current local project, or '' when there is none.
  function resolveCloudProject(token) {
    var localId = ST.currentId;
    if (!localId) return Promise.resolve('');
    if (ST.cloudProjectId && ST.cloudProjectLocalId === localId) return Promise.resolve(ST.cloudProjectId);
    var kept = store.get(storageKey(localId));
    if (kept) return Promise.resolve(remember(localId, kept));
    return byLocalId(localId, token).then(function (cloudId) {
      if (cloudId) return remember(localId, cloudId);
      var project = LXR.currentProject();
      var name = project && typeof project.name === 'string' ? project.name : '';
      if (!name) return '';
      // Only a project of this machine's store is bound: a current id taken from the cloud (a
      // project no client here has) must not be written into the cloud as a client's local id.
      return storeProjectIds().then(function (ids) {
        return ids.indexOf(localId) >= 0 ? bindByName(localId, name, token) : '';
      }).then(function (bound) {
        return bound ? remember(localId, bound) : '';
      });
    });
  }

  LXR.sync = LXR.sync || {};
  LXR.sync.resolveCloudProject = resolveCloudProject;
  LXR.sync.forgetCloudProject = forgetCloudProject;
  LXR.sync.storeProjectIds = storeProjectIds;
})();
