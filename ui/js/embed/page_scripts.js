// The scripts the ask pane sends into the embedded AI page, each the body of a function whose
// return value comes back as JSON text through the result channel (ai_embed_eval_ret, then
// ai_embed_read), and the decoding of what comes back. Outside text enters a script only as a JSON
// literal.
(function () {
  'use strict';
  var E = LXR.embed || (LXR.embed = {});

  var CLOSE_POPUPS = [
    'var n = 0;',
    "['[class*=close]', '[aria-label*=关闭]', '[aria-label*=close]', '[class*=dismiss]', '[class*=CloseButton]',",
    " 'button[title*=关闭]'].forEach(function (sel) {",
    '  var list;',
    '  try { list = document.querySelectorAll(sel); } catch (e) { return; }',
    '  for (var i = 0; i < list.length && i < 6; i++) {',
    '    var r = list[i].getBoundingClientRect();',
    '    if (r.width > 0 && r.height > 0 && r.width < 80 && r.height < 80) {',
    '      try { list[i].click(); n++; } catch (e) {}',
    '    }',
    '  }',
    '});',
    "try { document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true})); } catch (e) {}",
    'var W = window.innerWidth, H = window.innerHeight;',
    "Array.prototype.forEach.call(document.querySelectorAll('[class*=mask],[class*=Mask],[class*=overlay],[class*=Overlay]'), function (el) {",
    '  var pos = getComputedStyle(el).position;',
    "  if (pos !== 'fixed' && pos !== 'absolute') return;",
    '  var r = el.getBoundingClientRect();',
    "  if (r.width > W * 0.5 && r.height > H * 0.4) { el.style.display = 'none'; n++; }",
    '});',
    'return n;'
  ].join('\n');

  function typeQuestion(question) {
    return [
      'var q = ' + JSON.stringify(String(question)) + ';',
      "var ta = document.querySelector('textarea');",
      'if (ta) {',
      "  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, q);",
      "  ta.dispatchEvent(new Event('input', {bubbles: true}));",
      "  return 'ta';",
      '}',
      "var ce = document.querySelector('div[contenteditable=true]');",
      'if (ce) {',
      '  ce.focus();',
      '  ce.innerText = q;',
      "  ce.dispatchEvent(new Event('input', {bubbles: true}));",
      "  return 'ce';",
      '}',
      "return 'no-input';"
    ].join('\n');
  }

  var SEND = [
    "var el = document.querySelector('textarea') || document.querySelector('div[contenteditable=true]');",
    "if (!el) return 'no-el';",
    "['keydown', 'keypress', 'keyup'].forEach(function (type) {",
    "  el.dispatchEvent(new KeyboardEvent(type, {key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true}));",
    '});',
    "return 'sent';"
  ].join('\n');

  var LENGTH = 'return document.body ? document.body.innerText.length : 0;';
  var ANSWER = "return document.body ? document.body.innerText : '';";

  // skip: fragments of addresses that are never cited sources.
  function citedLinks(skip) {
    return [
      'var skip = ' + JSON.stringify(skip) + ';',
      "var scope = document.querySelector('[class*=message],[class*=answer],[class*=markdown]') || document.body;",
      'var host = location.hostname, seen = {}, out = [];',
      'if (!scope) return out;',
      "var links = scope.querySelectorAll('a[href]');",
      'for (var i = 0; i < links.length && out.length < 30; i++) {',
      '  var href = links[i].href;',
      "  if (typeof href !== 'string' || !/^https?:/i.test(href)) continue;",
      '  if (host && href.indexOf(host) >= 0) continue;',
      '  if (skip.some(function (s) { return s && href.indexOf(s) >= 0; })) continue;',
      '  if (seen[href]) continue;',
      '  seen[href] = true;',
      '  out.push(href);',
      '}',
      'return out;'
    ].join('\n');
  }

  // A value read back: the JSON of the script's result, or "ERR:..." when it threw. Anything that
  // does not decode to the wanted kind ('number', 'string', 'list') is that kind's empty value.
  function decode(text, kind) {
    var empty = kind === 'number' ? 0 : kind === 'list' ? [] : '';
    if (typeof text !== 'string' || text === '' || text.slice(0, 4) === 'ERR:') return empty;
    var v;
    try { v = JSON.parse(text); } catch (e) { return empty; }
    if (kind === 'number') return typeof v === 'number' && isFinite(v) ? v : 0;
    if (kind === 'list') return Array.isArray(v) ? v.filter(function (x) { return typeof x === 'string'; }) : [];
    return typeof v === 'string' ? v : '';
  }

  // Runs one script in the embedded page and reads its result back as `kind`; a failed call reads
  // as the kind's empty value.
  function ask(script, resultVar, kind) {
    return LXR.bridge.call('ai_embed_eval_ret', { script: script, retVar: resultVar })
      .then(function () { return LXR.bridge.call('ai_embed_read', { varName: resultVar }); })
      .then(function (text) { return decode(text, kind); }, function () { return decode('', kind); });
  }

  E.scripts = { closePopups: CLOSE_POPUPS, typeQuestion: typeQuestion, send: SEND, length: LENGTH, answer: ANSWER,
                citedLinks: citedLinks };
  E.decode = decode;
  E.askPage = ask;
})();
