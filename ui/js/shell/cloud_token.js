// Keeping the cloud backend's access token fresh at start (used by boot, which waits at most 3 s).
// Requests go to the backend named by the program's settings (LXR.settings.cloudBase).
(function () {
  'use strict';

  function cloudUrl(path) { return LXR.settings.cloudBase.replace(/\/+$/, '') + path; }

  // fetch with the backend's headers; resolves {ok, status, json, text}. Network errors reject.
  function cloudFetch(method, path, body, token) {
    var headers = { apikey: LXR.settings.cloudAnon };
    if (token) headers.Authorization = 'Bearer ' + token;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return fetch(cloudUrl(path), {
      method: method,
      headers: headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      referrerPolicy: 'no-referrer'
    }).then(function (res) {
      return res.text().then(function (text) {
        var json = null;
        try { json = text ? JSON.parse(text) : null; } catch (e) { json = null; }
        return { ok: res.ok, status: res.status, json: json, text: text };
      });
    });
  }

  function nowSeconds() { return Math.floor(Date.now() / 1000); }

  // True when a usable token exists after the check (refreshing it when it expires within 300 s).
  function ensureTokenFresh() {
    if (!HAS_INVOKE) return Promise.resolve(false);
    return LXR.bridge.call('auth_get_refresh').then(function (r) {
      r = r || {};
      var expiresAt = typeof r.expires_at === 'number' ? r.expires_at : 0;
      if (expiresAt && expiresAt > nowSeconds() + 300) return true;
      var refresh = typeof r.refresh_token === 'string' ? r.refresh_token : '';
      if (!refresh) return false;
      return cloudFetch('POST', '/auth/v1/token?grant_type=refresh_token', { refresh_token: refresh }).then(function (res) {
        var j = res.json || {};
        if (!res.ok || !j.access_token) return false;
        var email = (j.user && typeof j.user.email === 'string' && j.user.email) || r.email || '';
        return LXR.bridge.call('auth_save_full', {
          token: j.access_token,
          email: email,
          refreshToken: typeof j.refresh_token === 'string' && j.refresh_token ? j.refresh_token : refresh
        }).then(function () {
          console.log('[auth] token 已自动续期');
          return true;
        });
      });
    }, function () { return false; }).catch(function (e) {
      console.warn('[auth] 续期失败', e);
      return false;
    });
  }

  LXR.cloud = { url: cloudUrl, fetch: cloudFetch, ensureTokenFresh: ensureTokenFresh };
})();
