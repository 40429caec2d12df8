// Adding a page notice (F6Add) and the praise notice after a collected answer (f6OnCollect). A
// notice that is not silent also pops up, outside quiet hours and at most 3 times a UTC day.
(function () {
  'use strict';
  var POP_UPS_A_DAY = 3;
  var LABELS = { todo: '待办', expire: '到期', rank: '异动', review: '审核', praise: '喜报' };

  // The drawn type: a type not in the table is drawn as todo.
  function typeOf(type) { return Object.prototype.hasOwnProperty.call(LABELS, type) ? type : 'todo'; }
  function labelOf(type) { return LABELS[typeOf(type)]; }

  function newId(now) {
    var tail = '';
    for (var i = 0; i < 4; i++) tail += Math.floor(Math.random() * 36).toString(36);
    return 'n' + now + tail;
  }

  function popUp(type, title, text) {
    LXR.showMsg('【' + labelOf(type) + '】' + title + (text ? '\n' + text : ''));
    // The main window is not granted system notifications: the shell refuses, the message stays.
    if (HAS_INVOKE) LXR.bridge.builtin('notification', 'notify', { title: 'Vantorel · ' + title, body: text }).catch(function () {});
  }

  // F6Add(type, title, text, {silent, link, cid}) -> the new notice's id.
  function F6Add(type, title, text, opts) {
    opts = opts || {};
    var now = Date.now();
    var notice = {
      id: newId(now),
      type: LXR.dom.asText(type),
      title: LXR.dom.asText(title),
      desc: LXR.dom.asText(text),
      link: LXR.dom.asText(opts.link),
      at: now,
      read: false
    };
    if (opts.cid !== undefined && opts.cid !== null && opts.cid !== '') notice.cid = opts.cid;
    var list = LXR.notices.list;
    list.addFirst(notice);
    LXR.notices.draw();
    var when = new Date(now);
    if (!opts.silent && !list.inQuietHours(when) && list.takePopUp(when, POP_UPS_A_DAY)) {
      popUp(notice.type, notice.title, notice.desc);
    }
    return notice.id;
  }

  // The praise notice: only for a hit whose earlier sample did not hit (none counts as no hit).
  function f6OnCollect(brand, platName, hit, prevHit) {
    if (!hit || prevHit) return '';
    return F6Add('praise', 'AI 提到你了：' + LXR.dom.asText(platName),
                 '问你品牌相关问题时，「' + (LXR.dom.asText(brand) || '你的品牌') + '」出现在回答里。这是可对外说的证据。',
                 { silent: false });
  }

  LXR.notices = LXR.notices || {};
  LXR.notices.labelOf = labelOf;
  LXR.notices.typeOf = typeOf;
  LXR.notices.F6Add = F6Add;
  LXR.notices.f6OnCollect = f6OnCollect;
})();
