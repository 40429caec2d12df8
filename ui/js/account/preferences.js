// The me pane's switches and choices marked data-setting: filled from settings.json at boot and
// saved there on change. "开机自动启动" also registers or removes the start at log-on and shows
// whether it is registered; "点关闭按钮时" (close_action) is the close choice that the native side
// keeps in app.prefs.json behind the same settings commands; "每日提醒" is daily_reminder.js's.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';

  function controls() { return Array.prototype.slice.call(document.querySelectorAll('#pane-me [data-setting]')); }

  function valueOf(control) {
    if (control.type === 'checkbox') return control.checked;
    var key = control.dataset.setting;
    if (key === 'collect_gap_sec' || key === 'backup_keep') return parseInt(control.value, 10);
    return control.value;
  }

  // A stored whole number that a choice does not offer (settings.json's 45 seconds) joins the list
  // in its place by size, labelled as the choice's data-other says; any other value the control
  // cannot show leaves it as it is.
  function offer(select, value) {
    var template = select.dataset.other;
    if (!template || typeof value !== 'number' || !Number.isInteger(value) || value < 0) return false;
    var option = LXR.dom.el('option', { value: String(value), text: template.replace('#', String(value)) });
    var next = Array.prototype.find.call(select.options, function (o) { return Number(o.value) > value; });
    select.insertBefore(option, next || null);
    return true;
  }

  function show(control, value) {
    if (control.type === 'checkbox') {
      if (typeof value === 'boolean') control.checked = value;
      return;
    }
    if (value === undefined || value === null) return;
    var text = String(value);
    if (control.tagName === 'SELECT' && !Array.prototype.some.call(control.options, function (o) { return o.value === text; }) &&
        !offer(control, value)) return;
    control.value = text;
  }

  // The start at log-on shows whether it is registered, whatever settings.json says.
  function fill() {
    return LXR.bridge.quiet('settings_get', {}, null).then(function (s) {
      if (s && typeof s === 'object') controls().forEach(function (c) { show(c, s[c.dataset.setting]); });
      return LXR.bridge.quiet('autostart_get', {}, null);
    }).then(function (registered) {
      var box = document.querySelector('#pane-me [data-setting=autostart]');
      if (box && typeof registered === 'boolean') box.checked = registered;
    });
  }

  function save(ev) {
    var control = ev.target, key = control.dataset.setting;
    var patch = {};
    patch[key] = valueOf(control);
    LXR.bridge.call('settings_set', { patch: patch }).then(function (s) {
      // The close choice shows what app.prefs.json holds after the change.
      if (key === 'close_action' && s && typeof s === 'object') show(control, s.close_action);
    }, function (e) { LXR.showFail('保存设置失败：', e); });
    if (key === 'autostart') {
      LXR.bridge.call('autostart_set', { enable: control.checked }).catch(function (e) { LXR.showFail('设置开机启动失败：', e); });
    }
  }

  LXR.setup(function () { controls().forEach(function (c) { c.addEventListener('change', save); }); });
  LXR.onBoot(fill);
})();
