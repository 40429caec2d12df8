// The command bridge as the page uses it: one reference to invoke, a flag telling whether it
// exists, and a guarded call. A page without the native side (preview) has no bridge.
var INVOKE = null;
var HAS_INVOKE = false;
(function () {
  'use strict';

  // Looks for the bridge; true when invoke is there (now or from an earlier look).
  function lookForBridge() {
    var b = window.__LXR__;
    if (b && typeof b.invoke === 'function') {
      INVOKE = b.invoke;
      HAS_INVOKE = true;
    }
    return HAS_INVOKE;
  }

  // The error of a failed call as text (the bridge rejects with the plain text).
  function errText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return LXR.dom.asText(e);
  }

  // invoke(cmd, args) -> Promise of the reply; rejects with the error text. Without the bridge it
  // rejects with "no bridge".
  function call(cmd, args) {
    if (!HAS_INVOKE) return Promise.reject('no bridge');
    try {
      return Promise.resolve(INVOKE(cmd, args || {}));
    } catch (e) {
      return Promise.reject(errText(e));
    }
  }

  // A background call: failures become `fallback` and are written to the console.
  function quiet(cmd, args, fallback) {
    return call(cmd, args).catch(function (e) {
      console.warn('[' + cmd + ']', errText(e));
      return fallback === undefined ? null : fallback;
    });
  }

  // The shell's own operations (window moving and shaping, events).
  function builtin(area, op, args) { return call('plugin:' + area + '|' + op, args); }

  function listen(event, cb) {
    var b = window.__LXR__;
    return b && typeof b.listen === 'function' ? b.listen(event, cb) : function () {};
  }

  lookForBridge();
  LXR.bridge = { look: lookForBridge, call: call, quiet: quiet, builtin: builtin, listen: listen, errText: errText };
})();
