// Dark and light themes: the document's data-theme attribute, stored under "lxr_theme".
(function () {
  'use strict';
  var KEY = LXR.store.KEYS.theme;

  function applyTheme(value) {
    var theme = value === 'dark' ? 'dark' : 'light';
    document.documentElement.setAttribute('data-theme', theme);
    LXR.store.set(KEY, theme);
    return theme;
  }

  function setButtonTitle(theme) {
    LXR.dom.$('themeBtn').title = theme === 'dark' ? '当前深色，点击切浅色' : '当前浅色，点击切深色';
  }

  function toggleTheme() {
    var next = document.documentElement.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    applyTheme(next);
    setButtonTitle(next);
    LXR.bridge.quiet('settings_set', { patch: { theme: next } });
  }

  // Applied at once so that the page never shows the other palette first.
  applyTheme(LXR.store.get(KEY) || 'dark');
  LXR.applyTheme = applyTheme;
  LXR.setup(function () {
    LXR.dom.$('themeBtn').addEventListener('click', toggleTheme);
  });
})();
