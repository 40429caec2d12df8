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

  function invoke(cmd, args) {
    var message;
    try {
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      message = { token: token, cmd: String(cmd) };
      // A bytes payload is marked; otherwise the arguments travel as their JSON text.
      if (bytes) message.bytes = true;
      else message.args = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    // The native side answers with the reply's JSON text, or with [error text].
    return post(message).then(function (answer) {
      if (typeof answer === 'string') return JSON.parse(answer);
      throw answer[0];
    }, function (e) { throw textOf(e); });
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
    value: Object.freeze({ invoke: invoke, listen: listen, _emit: emit, settings: Object.freeze(settings || {}) }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})
