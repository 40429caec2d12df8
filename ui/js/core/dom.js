// Building the page from data. Outside text (project names, answers, error texts, cloud replies)
// enters the DOM through these helpers only, always as text: nothing here parses HTML.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';

  function $(id) { return document.getElementById(id); }

  // Any value as display text: strings unchanged, null/undefined empty, errors by their message.
  function asText(v) {
    if (v === null || v === undefined) return '';
    if (typeof v === 'string') return v;
    if (v instanceof Error) return v.message;
    if (typeof v === 'object') {
      try { return JSON.stringify(v); } catch (e) { return String(v); }
    }
    return String(v);
  }

  // The first n characters of a value's text, counted by code points: a cut never splits a
  // character that takes two UTF-16 units (an emoji, a rare CJK character).
  function cutChars(v, n) {
    var s = asText(v);
    if (s.length <= n) return s;
    var i = 0, count = 0;
    while (i < s.length && count < n) {
      var c = s.charCodeAt(i);
      var pair = c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
      i += pair ? 2 : 1;
      count += 1;
    }
    return s.slice(0, i);
  }

  // Sets an element's text (by element or id); returns the element.
  function setText(target, value) {
    var node = typeof target === 'string' ? $(target) : target;
    if (node) node.textContent = asText(value);
    return node;
  }

  // el('div', {className: 'x', title: t, dataset: {k: v}, onclick: fn}, [child, 'text', ...])
  // Properties are set as DOM properties (never innerHTML); string children become text nodes.
  function el(tag, props, children) {
    var node = document.createElement(tag);
    if (props) {
      Object.keys(props).forEach(function (k) {
        var v = props[k];
        if (k === 'innerHTML' || k === 'outerHTML') throw new Error('el: ' + k + ' is not allowed');
        if (k === 'text') node.textContent = asText(v);
        else if (k === 'dataset') Object.keys(v).forEach(function (d) { node.dataset[d] = asText(v[d]); });
        else if (k === 'href' || k === 'src') node.setAttribute(k, safeUrl(v) || '#');
        else if (k.slice(0, 2) === 'on' && typeof v === 'function') node.addEventListener(k.slice(2), v);
        else node[k] = v;
      });
    }
    append(node, children);
    return node;
  }

  function append(node, children) {
    if (children === null || children === undefined) return node;
    if (!Array.isArray(children)) children = [children];
    children.forEach(function (c) {
      if (c === null || c === undefined || c === false) return;
      node.appendChild(c instanceof Node ? c : document.createTextNode(asText(c)));
    });
    return node;
  }

  function clear(node) {
    if (typeof node === 'string') node = $(node);
    while (node && node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  // The address when it is an absolute http(s) link, else ''.
  function safeUrl(url) {
    var text = asText(url).trim();
    if (!/^https?:\/\//i.test(text)) return '';
    try {
      var u = new URL(text);
      return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : '';
    } catch (e) {
      return '';
    }
  }

  // Opens an http(s) link in a new browser window; anything else is not opened. Returns whether
  // it was opened.
  function openLink(url) {
    var safe = safeUrl(url);
    if (!safe) return false;
    window.open(safe, '_blank', 'noopener,noreferrer');
    return true;
  }

  function show(node, on) {
    if (typeof node === 'string') node = $(node);
    if (node) node.hidden = !on;
  }

  LXR.dom = { $: $, asText: asText, cutChars: cutChars, setText: setText, el: el, append: append, clear: clear,
              safeUrl: safeUrl, openLink: openLink, show: show };
})();
