// The connection-failure page: retries the address named in its query (?url=...&code=...) by hand
// and once 5 s after loading, closes its window, and points to the service's site and support.
// Only an http(s) address is ever retried; the address and code are shown as text.
(function () {
  'use strict';
  var DEFAULTS = {
    serviceSite: 'www.vantorel.example',
    supportPhone: '400-000-0000',
    supportContact: 'vantorel-support',
    supportEmail: 'support@vantorel.example'
  };
  var given = (window.__LXR__ && window.__LXR__.settings) || {};
  function setting(key) { return typeof given[key] === 'string' && given[key] ? given[key] : DEFAULTS[key]; }

  var query = new URLSearchParams(window.location.search);
  var url = query.get('url') || '';
  var code = query.get('code') || '';
  var target = LXR.dom.safeUrl(url);

  function retry() {
    if (!target) return;
    LXR.dom.show('retrySpinner', true);
    LXR.dom.setText('retryText', '连接中');
    window.location.replace(target);
  }

  function openSite(event) {
    var desktop = window.lxrDesktop;
    if (desktop && typeof desktop.openExternal === 'function') {
      event.preventDefault();
      desktop.openExternal(this.href);
    }
  }

  LXR.dom.setText('targetLine', url ? '目标地址：' + url + (code ? '（代码 ' + code + '）' : '') : '');
  var site = setting('serviceSite');
  var link = LXR.dom.$('siteLink');
  link.setAttribute('href', LXR.dom.safeUrl('https://' + site + '/') || '#');
  LXR.dom.setText(link, '打开官网 ' + site);
  link.addEventListener('click', openSite);
  LXR.dom.setText('contactPhone', setting('supportPhone'));
  LXR.dom.setText('contactChat', setting('supportContact'));
  LXR.dom.setText('contactEmail', setting('supportEmail'));
  LXR.dom.$('retryBtn').addEventListener('click', retry);
  LXR.dom.$('closeBtn').addEventListener('click', function () { window.close(); });
  if (target) setTimeout(retry, 5000);
})();
