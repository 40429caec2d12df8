// Page state shared by the panes (memory only, lost on reload) and the page's settings.
var ST = { projects: [], currentId: '', records: [], blocked: false, cloudProjectId: null, lastUpload: null };
var AUTH = { logged_in: false, email: '' };
var ASK_LOCK = false;
var ASK_DETAIL = {};
var AI_CUR = '';
var PLAT_KEYS = ['doubao', 'qwen', 'deepseek', 'yuanbao', 'wenxin', 'kimi'];
var PLAT_NAMES = ['豆包', '通义千问', 'DeepSeek', '腾讯元宝', '文心一言', 'Kimi'];

(function () {
  'use strict';
  // Addresses and keys come from the program (window.__LXR__.settings); a page without the native
  // side (preview) uses these.
  var DEFAULTS = {
    cloudBase: 'https://cloud.vantorel.example',
    cloudAnon: '',
    consoleUrl: 'https://app.vantorel.example/console',
    serviceSite: 'www.vantorel.example',
    supportContact: 'vantorel-support',
    productDir: '~/.local/share/Vantorel',
    backupDir: '~/LXR备份'
  };
  var given = (window.__LXR__ && window.__LXR__.settings) || {};
  var settings = {};
  Object.keys(DEFAULTS).forEach(function (k) {
    settings[k] = typeof given[k] === 'string' && given[k] ? given[k] : DEFAULTS[k];
  });
  LXR.settings = settings;

  LXR.currentProject = function () {
    for (var i = 0; i < ST.projects.length; i++) if (ST.projects[i] && ST.projects[i].id === ST.currentId) return ST.projects[i];
    return null;
  };
  LXR.platName = function (key) {
    var i = PLAT_KEYS.indexOf(key);
    return i < 0 ? key : PLAT_NAMES[i];
  };
})();
