// The reminder preferences on the settings page: load them with the counts, the notice types, the
// recent reminders and the device record; save them; the test reminder and the day's pause.
(function () {
  'use strict';
  var el = LXR.dom.el;
  var call = LXR.bridge.call;
  var prefs = {};   // as get_notify_prefs replied; edited in place before saving
  var paused = false;

  function notice(text) {
    LXR.dom.setText('noticeLine', text);
    LXR.dom.show('noticeLine', true);
  }

  function typeRow(pair, muted) {
    var key = LXR.dom.asText(pair && pair[0]);
    var input = el('input', { type: 'checkbox', checked: muted.indexOf(key) < 0 });
    input.dataset.type = key;
    return el('div', { className: 'row' }, [
      el('div', { className: 'row-label' }, [el('div', { text: pair && pair[1] }), el('div', { className: 'type-key', text: key })]),
      el('label', { className: 'switch' }, [input, el('span', { className: 'slider' })])
    ]);
  }

  function fillTypes(types, muted) {
    var box = LXR.dom.clear('typeRows');
    if (!Array.isArray(types) || !types.length) {
      LXR.dom.append(box, el('div', { className: 'empty', text: '未取到类型清单' }));
      return;
    }
    types.forEach(function (pair) { box.appendChild(typeRow(pair, muted)); });
  }

  function levelClass(level) {
    return level === 'important' || level === 'good' ? 'level ' + level : 'level';
  }

  function fillHistory(history) {
    var box = LXR.dom.clear('historyList');
    var items = Array.isArray(history) ? history.slice().reverse() : [];
    if (!items.length) {
      LXR.dom.append(box, el('div', { className: 'empty', text: '暂无记录' }));
      return;
    }
    items.forEach(function (n) {
      n = n || {};
      var level = n.level ? LXR.dom.asText(n.level) : 'normal';
      box.appendChild(el('div', { className: 'item' }, [
        el('span', { text: n.title || n.body || '(无标题)' }),
        el('span', { className: levelClass(level), text: level })
      ]));
    });
  }

  function fillDevice(d) {
    d = d || {};
    var caps = Array.isArray(d.capabilities) && d.capabilities.length ? d.capabilities.map(LXR.dom.asText).join(' · ') : '未探测到';
    var rows = [['设备名', d.device_name], ['设备 ID', d.device_id], ['系统', d.os], ['客户端版本', d.app_version], ['采集能力', caps]];
    var box = LXR.dom.clear('deviceRows');
    rows.forEach(function (r) {
      box.appendChild(el('div', { className: 'kv-row' }, [el('span', { className: 'kv-label', text: r[0] }),
                                                          el('span', { className: 'kv-value', text: r[1] })]));
    });
  }

  function showPaused(on) {
    paused = !!on;
    var button = LXR.dom.$('pauseBtn');
    LXR.dom.setText(button, paused ? '已开启 · 点此恢复' : '今天别烦我');
    button.classList.toggle('on', paused);
  }

  function fill(types, p, device, usage) {
    prefs = p && typeof p === 'object' ? p : {};
    var max = Number(prefs.max_per_day) || 5;
    LXR.dom.$('masterSwitch').checked = !!prefs.notifications_enabled;
    LXR.dom.$('maxPerDay').value = String(max);
    LXR.dom.$('quietStart').value = LXR.dom.asText(prefs.quiet_start);
    LXR.dom.$('quietEnd').value = LXR.dom.asText(prefs.quiet_end);
    LXR.dom.setText('pushedStat', (Number(prefs.pushed_today) || 0) + ' / ' + max);
    showPaused(prefs.paused_today);
    var used = Array.isArray(usage) && usage.length ? usage : [0, 50];
    LXR.dom.setText('jobsStat', (Number(used[0]) || 0) + ' / ' + (used[1] === undefined ? 50 : Number(used[1])));
    fillTypes(types, Array.isArray(prefs.muted_types) ? prefs.muted_types : []);
    fillHistory(prefs.history);
    fillDevice(device);
  }

  // Reads everything in the page's order; a failure shows the notice line.
  function load() {
    if (!HAS_INVOKE) {
      LXR.dom.show('noticeLine', true);
      return Promise.resolve();
    }
    var got = {};
    return call('notice_types').then(function (t) { got.types = t; return call('get_notify_prefs'); })
      .then(function (p) { got.prefs = p; return call('get_device'); })
      .then(function (d) { got.device = d; return call('jobs_usage'); })
      .then(function (u) {
        LXR.dom.show('noticeLine', false);
        fill(got.types, got.prefs, got.device, u);
      })
      .catch(function (e) { notice('读取设置失败：' + LXR.bridge.errText(e)); })
      .then(function () { return LXR.collectTools.loadPlatforms(); });
  }

  function save() {
    if (!HAS_INVOKE) return;
    var muted = [];
    document.querySelectorAll('#typeRows input[data-type]').forEach(function (input) {
      if (!input.checked) muted.push(input.dataset.type);
    });
    prefs.notifications_enabled = LXR.dom.$('masterSwitch').checked;
    var max = parseInt(LXR.dom.$('maxPerDay').value, 10);
    prefs.max_per_day = isNaN(max) ? 5 : Math.min(20, Math.max(1, max));
    prefs.quiet_start = LXR.dom.$('quietStart').value || '22:00';
    prefs.quiet_end = LXR.dom.$('quietEnd').value || '08:00';
    prefs.muted_types = muted;
    return call('save_notify_prefs', { prefs: prefs }).then(function () {
      LXR.toast('已保存');
      return load();
    }, function (e) { console.warn('[save_notify_prefs]', LXR.bridge.errText(e)); });
  }

  function testNotice() {
    if (!HAS_INVOKE) return;
    return call('test_notify').then(function () {
      LXR.toast('已发送测试提醒');
      setTimeout(load, 500);
    }, function (e) { console.warn('[test_notify]', LXR.bridge.errText(e)); });
  }

  function togglePause() {
    if (!HAS_INVOKE) return;
    var on = !paused;
    return call('pause_today', { on: on }).then(function () {
      LXR.toast(on ? '今天不再打扰你' : '已恢复提醒');
      return load();
    }, function (e) { console.warn('[pause_today]', LXR.bridge.errText(e)); });
  }

  LXR.notifyPrefs = { load: load, save: save, testNotice: testNotice, togglePause: togglePause };
})();
