// The bell of the title bar, its unread badge and the notice panel it opens: the newest 50
// notices, each with its type's tag, title, text and time; a click marks one read, "全部标为已读"
// marks all. Notice texts enter the page as text only.
(function () {
  'use strict';
  var SHOWN = 50;
  var el = LXR.dom.el;
  var panel = null;

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  // Local month-day hour:minute, e.g. "3-7 09:05".
  function timeText(ms) {
    var t = new Date(typeof ms === 'number' ? ms : 0);
    return (t.getMonth() + 1) + '-' + t.getDate() + ' ' + pad2(t.getHours()) + ':' + pad2(t.getMinutes());
  }

  function drawBadge(unread) {
    var badge = LXR.dom.$('bellBadge');
    LXR.dom.setText(badge, unread > 99 ? '99+' : String(unread));
    LXR.dom.show(badge, unread > 0);
    var bell = LXR.dom.$('bellBtn');
    if (bell) bell.classList.toggle('has-unread', unread > 0);
  }

  function entry(n) {
    var type = LXR.notices.typeOf(n.type);
    var desc = LXR.dom.asText(n.desc);
    return el('div', {
      className: 'np-item' + (n.read ? '' : ' unread'),
      onclick: function (ev) {
        ev.stopPropagation();
        n.read = true;
        LXR.notices.list.save();
        draw();
      }
    }, [
      el('div', { className: 'np-line' }, [
        el('span', { className: 'np-tag np-' + type, text: LXR.notices.labelOf(type) }),
        el('span', { className: 'np-title', text: n.title }),
        el('span', { className: 'np-time', text: timeText(n.at) })
      ]),
      desc ? el('div', { className: 'np-desc', text: desc }) : null
    ]);
  }

  function draw() {
    var list = LXR.notices.list.all();
    drawBadge(list.filter(function (n) { return !n.read; }).length);
    var box = LXR.dom.$('noticeList');
    if (!box) return;
    LXR.dom.clear(box);
    if (!list.length) {
      LXR.dom.append(box, el('div', { className: 'np-empty', text: '还没有通知' }));
      return;
    }
    LXR.dom.append(box, list.slice(0, SHOWN).map(entry));
  }

  function markAllRead(ev) {
    if (ev) ev.stopPropagation();
    LXR.notices.list.all().forEach(function (n) { n.read = true; });
    LXR.notices.list.save();
    draw();
  }

  function build() {
    panel = el('div', { className: 'notice-panel', id: 'noticePanel', hidden: true }, [
      el('div', { className: 'np-head' }, [
        el('span', { className: 'np-heading', text: '通知' }),
        el('button', { className: 'link-btn', id: 'noticeReadAll', type: 'button', text: '全部标为已读', onclick: markAllRead })
      ]),
      el('div', { className: 'np-list', id: 'noticeList' })
    ]);
    document.querySelector('.app').appendChild(panel);
  }

  function toggle(ev) {
    ev.stopPropagation();
    var open = panel.hidden;
    if (open) draw();
    LXR.dom.show(panel, open);
  }

  function bind() {
    var bell = LXR.dom.$('bellBtn');
    bell.onclick = toggle;
    document.addEventListener('click', function (ev) {
      if (!panel.hidden && !panel.contains(ev.target) && !bell.contains(ev.target)) LXR.dom.show(panel, false);
    });
  }

  LXR.notices = LXR.notices || {};
  LXR.notices.draw = draw;
  LXR.setup(function () {
    build();
    LXR.notices.list.load();
    draw();
    bind();
  });
})();
