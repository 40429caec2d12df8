// Requests to the cloud backend named by the program's settings (LXR.settings.cloudBase), the
// token refresh they share, and keeping the access token fresh at start (used by boot, which
// waits at most 3 s).
(function () {
  'use strict';

  var REFRESH_PATH = '/auth/v1/token?grant_type=refresh_token';

  function cloudUrl(path) { return LXR.settings.cloudBase.replace(/\/+$/, '') + path; }

  // fetch with the backend's headers; resolves {ok, status, json, text}. Network errors, and a
  // backend that has not answered within LXR.cloud.timeoutMs (30 s), reject: no caller waits
  // forever (an upload that never ended would turn every later one away as busy).
  // opts.prefer sets the "Prefer" header (writes).
  function cloudFetch(method, path, body, token, opts) {
    var headers = { apikey: LXR.settings.cloudAnon };
    if (token) headers.Authorization = 'Bearer ' + token;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (opts && opts.prefer) headers.Prefer = opts.prefer;
    var abort = new AbortController();
    var timer = setTimeout(function () { abort.abort(); }, LXR.cloud.timeoutMs);
    return fetch(cloudUrl(path), {
      method: method,
      headers: headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      referrerPolicy: 'no-referrer',
      cache: 'no-store',
      signal: abort.signal
    }).then(function (res) {
      return res.text().then(function (text) {
        var json = null;
        try { json = text ? JSON.parse(text) : null; } catch (e) { json = null; }
        return { ok: res.ok, status: res.status, json: json, text: text };
      });
    }).then(function (reply) {
      clearTimeout(timer);
      return reply;
    }, function (e) {
      clearTimeout(timer);
      throw abort.signal.aborted ? new Error('云端无响应（' + Math.round(LXR.cloud.timeoutMs / 1000) + ' 秒）') : e;
    });
  }

  function nowSeconds() { return Math.floor(Date.now() / 1000); }

  function textOf(v) { return typeof v === 'string' ? v : ''; }

  var refreshing = null;

  // Exchanges the refresh token for a new access token and saves both. Resolves
  // {ok, status, token}: ok with the new token when the backend gave one and it was saved; ok
  // false with the reply's status otherwise. Network errors and a failed save reject. Callers
  // that meet a running refresh share it: a refresh token is good for one exchange only, and a
  // second exchange would be refused and sign the user out.
  function refreshToken(refresh, storedEmail) {
    if (refreshing) return refreshing;
    refreshing = exchange(refresh, storedEmail);
    var clear = function () { refreshing = null; };
    refreshing.then(clear, clear);
    return refreshing;
  }

  function exchange(refresh, storedEmail) {
    return cloudFetch('POST', REFRESH_PATH, { refresh_token: refresh }).then(function (res) {
      var j = res.json || {};
      if (!res.ok || typeof j.access_token !== 'string' || !j.access_token) {
        return { ok: false, status: res.status, token: '' };
      }
      var email = (j.user && textOf(j.user.email)) || textOf(storedEmail);
      return LXR.bridge.call('auth_save_full', {
        token: j.access_token,
        email: email,
        refreshToken: textOf(j.refresh_token) || refresh
      }).then(function () {
        console.log('[auth] token 已自动续期');
        return { ok: true, status: res.status, token: j.access_token };
      });
    });
  }

  // The stored refresh state: {refresh, email, expiresAt}; empty values when it cannot be read.
  function storedRefresh() {
    return LXR.bridge.call('auth_get_refresh').then(function (r) {
      r = r || {};
      return {
        refresh: textOf(r.refresh_token),
        email: textOf(r.email),
        expiresAt: typeof r.expires_at === 'number' ? r.expires_at : 0
      };
    }, function () { return null; });
  }

  // True when a usable token exists after the check (refreshing it when it expires within 300 s).
  function ensureTokenFresh() {
    if (!HAS_INVOKE) return Promise.resolve(false);
    return storedRefresh().then(function (s) {
      if (!s) return false;
      if (s.expiresAt && s.expiresAt > nowSeconds() + 300) return true;
      if (!s.refresh) return false;
      return refreshToken(s.refresh, s.email).then(function (r) { return r.ok; });
    }).catch(function (e) {
      console.warn('[auth] 续期失败', e);
      return false;
    });
  }

  LXR.cloud = { url: cloudUrl, fetch: cloudFetch, timeoutMs: 30000, ensureTokenFresh: ensureTokenFresh,
                refreshToken: refreshToken, storedRefresh: storedRefresh, nowSeconds: nowSeconds };
})();
