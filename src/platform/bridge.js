// The command bridge of the built-in pages.
//
// The shell injects this script at document start into the top frame of "lxrapp:" pages only,
// as a call of the function below with the per-process token and the page settings as its
// arguments. The token stays in this closure: frames and pages that did not get the script cannot
// produce it, and the native side refuses every call without it.
//
// The script runs before any script of the page, and takes its own references then to every
// built-in it uses later (Map, Promise, JSON, ...): a page script that replaces one of them
// afterwards neither reads the answers passing through nor stops them.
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

  // own(f)(self, a, b) calls f, as taken here, on self, whatever the page replaces later.
  var own = Function.prototype.bind.bind(Function.prototype.call);
  var post = Function.prototype.bind.call(port.postMessage, port);
  var PromiseOf = Promise;
  var then = own(Promise.prototype.then);
  var rejected = Function.prototype.bind.call(Promise.reject, Promise);
  var MapOf = Map;
  var mapGet = own(Map.prototype.get), mapSet = own(Map.prototype.set), mapDelete = own(Map.prototype.delete);
  var mapEach = own(Map.prototype.forEach);
  var parse = JSON.parse, stringify = JSON.stringify, StringOf = String;
  var isView = ArrayBuffer.isView;
  var bufferLength = own(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  var logError = Function.prototype.bind.call(console.error, console);

  function isBuffer(value) {
    try { bufferLength(value); return true; } catch (e) { return false; }
  }

  function textOf(e) {
    return e && typeof e.message === 'string' ? e.message : StringOf(e);
  }

  // Calls waiting for their answer, by call id. The id's prefix is new with every page, so an
  // answer meant for a page that was left never settles a call of the next one.
  var waiting = new MapOf();
  var pagePrefix = (function () {
    var bytes = new Uint8Array(8);
    window.crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  })();
  var nextCall = 0;

  function settle(id, ok, text) {
    var call = mapGet(waiting, id);
    if (!call) return;
    mapDelete(waiting, id);
    if (!ok) { call.reject(text); return; }
    var value;
    try { value = parse(text); } catch (e) { call.reject(textOf(e)); return; }
    call.resolve(value);
  }

  function invoke(cmd, args) {
    var id = pagePrefix + '.' + (++nextCall);
    var message;
    try {
      // The name travels as JSON text, so that it arrives whole whatever it holds. A bytes payload
      // is marked; otherwise the arguments travel as their JSON text. The message is written in
      // one go, so that no setter of the page sees any of it.
      var name = stringify(StringOf(cmd));
      message = isBuffer(args) || isView(args)
        ? { token: token, id: id, cmd: name, bytes: true }
        : { token: token, id: id, cmd: name, args: stringify(args === undefined ? {} : args) };
    } catch (e) {
      return rejected(textOf(e));
    }
    return new PromiseOf(function (resolve, reject) {
      mapSet(waiting, id, { resolve: resolve, reject: reject });
      // The native side answers with the reply's JSON text, with [error text], or with 0 when the
      // answer comes later through _settle.
      then(post(message), function (answer) {
        if (typeof answer === 'number') return;
        if (typeof answer === 'string') settle(id, true, answer);
        else settle(id, false, answer[0]);
      }, function (e) { settle(id, false, textOf(e)); });
    });
  }

  // Listeners by event, each under a key of its own, in the order they were added.
  var listeners = new MapOf();

  function listen(event, cb) {
    var list = mapGet(listeners, event);
    if (!list) mapSet(listeners, event, list = new MapOf());
    var key = {};
    mapSet(list, key, cb);
    return function unlisten() { mapDelete(list, key); };
  }

  // Called by the native side to deliver an event, to the listeners there were when it came.
  function emit(event, payload) {
    var list = mapGet(listeners, event);
    if (!list) return;
    var now = new MapOf();
    mapEach(list, function (cb, key) { mapSet(now, key, cb); });
    mapEach(now, function (cb) {
      try { cb({ event: event, payload: payload }); } catch (e) { logError(e); }
    });
  }

  Object.defineProperty(window, '__LXR__', {
    value: Object.freeze({ invoke: invoke, listen: listen, _emit: emit, _settle: settle, settings: Object.freeze(settings || {}) }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})
