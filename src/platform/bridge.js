// The command bridge of the built-in pages.
//
// The shell injects this script at document start into the top frame of "lxrapp:" pages only,
// as a call of the function below with the per-process token and the page settings as its
// arguments. The token stays in this closure: frames and pages that did not get the script cannot
// produce it, and the native side refuses every call without it.
//
// On the page:
//   window.__LXR__.invoke(cmd, args) -> Promise: resolves with the command's JSON reply, rejects
//                                       with the command's error text (a plain string)
//   window.__LXR__.settings          -> frozen object of the program's page settings (addresses, keys)
//   window.__LXR__.listen(event, cb) -> function that removes the listener; cb({event, payload})
//                                       for the events the native side emits ("notice:pull",
//                                       "notice:count")
//   window.__LXR__._settle(id, ok, text) -> used by the native side to deliver a late answer
(function (token, settings) {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.vantorel;
  if (!port || window.__LXR__) return;
  var post = port.postMessage.bind(port);
  var listeners = Object.create(null);

  function textOf(e) {
    return e && typeof e.message === 'string' ? e.message : String(e);
  }

  // Calls waiting for their answer, by call id. The id's prefix is new with every page, so an
  // answer meant for a page that was left never settles a call of the next one.
  var waiting = new Map();
  var pagePrefix = (function () {
    var bytes = new Uint8Array(8);
    window.crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  })();
  var nextCall = 0;

  function settle(id, ok, text) {
    var call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (!ok) { call.reject(text); return; }
    var value;
    try { value = JSON.parse(text); } catch (e) { call.reject(textOf(e)); return; }
    call.resolve(value);
  }

  function invoke(cmd, args) {
    var message;
    try {
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      // The name travels as JSON text, so that it arrives whole whatever it holds.
      message = { token: token, id: pagePrefix + '.' + (++nextCall), cmd: JSON.stringify(String(cmd)) };
      // A bytes payload is marked; otherwise the arguments travel as their JSON text.
      if (bytes) message.bytes = true;
      else message.args = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    var id = message.id;
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      // The native side answers with the reply's JSON text, with [error text], or with 0 when the
      // answer comes later through _settle.
      post(message).then(function (answer) {
        if (typeof answer === 'number') return;
        if (typeof answer === 'string') settle(id, true, answer);
        else settle(id, false, answer[0]);
      }, function (e) { settle(id, false, textOf(e)); });
    });
  }

  function listen(event, cb) {
    var list = listeners[event] || (listeners[event] = []);
    list.push(cb);
    return function unlisten() {
      var i = list.indexOf(cb);
      if (i >= 0) list.splice(i, 1);
    };
  }

  // Called by the native side to deliver an event.
  function emit(event, payload) {
    (listeners[event] || []).slice().forEach(function (cb) {
      try { cb({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  Object.defineProperty(window, '__LXR__', {
    value: Object.freeze({ invoke: invoke, listen: listen, _emit: emit, _settle: settle, settings: Object.freeze(settings || {}) }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})
