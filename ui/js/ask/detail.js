// The detail overlay of a card: the latest run's full answer (or error) of one platform, with its
// cited links, over a dimmed layer.
(function () {
  'use strict';
  var el = LXR.dom.el;

  function two(n) { return (n < 10 ? '0' : '') + n; }

  // Local year-month-day hour:minute.
  function when(ms) {
    var d = new Date(Number(ms) || 0);
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
      two(d.getHours()) + ':' + two(d.getMinutes());
  }

  function close() {
    var layer = LXR.dom.$('askDetail');
    if (layer && layer.parentNode) layer.parentNode.removeChild(layer);
  }

  // One cited link: opened in the browser only when it is http(s); anything else is plain text.
  function linkItem(url) {
    var label = LXR.ask.text.linkLabel(url);
    if (!LXR.dom.safeUrl(url)) return el('li', {}, [el('span', { text: label })]);
    var a = el('a', { href: url, text: label, title: LXR.dom.asText(url) });
    a.addEventListener('click', function (ev) {
      ev.preventDefault();
      LXR.dom.openLink(url);
    });
    return el('li', {}, [a]);
  }

  function badgeOf(d) {
    if (!d.ok) return el('span', { className: 'card-badge miss', text: '采集失败' });
    return el('span', { className: 'card-badge ' + (d.hit ? 'hit' : 'miss'), text: d.hit ? '提到你了' : '未提到' });
  }

  function showAskDetail(key) {
    var d = ASK_DETAIL[key];
    if (!d) {
      LXR.showMsg('这一家还没采集，先点「开始采集」');
      return;
    }
    close();
    var links = Array.isArray(d.cited) ? d.cited : [];
    var main = d.ok ? (d.answer || '（无正文）') : d.error;
    var body = el('div', { className: 'ad-body' }, [
      el('div', { className: 'ad-label', text: 'AI 原始回答' }),
      el('div', { className: 'ad-answer', text: main }),
      links.length ? el('div', { className: 'ad-label', text: '引用来源（' + links.length + '）' }) : null,
      links.length ? el('ul', { className: 'ad-links' }, links.map(linkItem)) : null
    ]);
    var box = el('div', { className: 'ad-box', role: 'dialog' }, [
      el('div', { className: 'ad-head' }, [
        el('b', { className: 'ad-name', text: d.name }),
        badgeOf(d),
        el('span', { className: 'ad-time', text: when(d.at) })
      ]),
      body,
      el('div', { className: 'ad-foot' }, [el('button', { className: 'btn', type: 'button', text: '关闭', onclick: close })])
    ]);
    var layer = el('div', { id: 'askDetail', className: 'ad-layer' }, [box]);
    layer.addEventListener('click', function (ev) { if (ev.target === layer) close(); });
    document.body.appendChild(layer);
  }

  LXR.ask.showAskDetail = showAskDetail;
  LXR.ask.showDetail = showAskDetail;
  LXR.ask.closeDetail = close;
})();
