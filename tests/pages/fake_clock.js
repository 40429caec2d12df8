// A fake clock for page tests without the native side, put before the page's own scripts:
// setTimeout / setInterval / Date.now run on virtual time that only __clock.tick(ms) advances.
// __clock.at(ms, fn) runs a test action at a virtual time (for example a bridge that appears late);
// __clock.set(ms) moves the clock to a given epoch time.
(function () {
  var now = Date.now();
  var seq = 0;
  var timers = [];
  var RealDate = Date;
  var realSetTimeout = window.setTimeout.bind(window);

  function add(fn, ms, repeat, args) {
    var id = ++seq;
    timers.push({ id: id, at: now + Math.max(0, Number(ms) || 0), fn: fn, every: repeat ? Math.max(1, Number(ms) || 0) : 0, args: args });
    return id;
  }
  function cancel(id) { timers = timers.filter(function (t) { return t.id !== id; }); }

  window.setTimeout = function (fn, ms) { return add(fn, ms, false, [].slice.call(arguments, 2)); };
  window.setInterval = function (fn, ms) { return add(fn, ms, true, [].slice.call(arguments, 2)); };
  window.clearTimeout = window.clearInterval = cancel;
  function FakeDate() {
    if (!(this instanceof FakeDate)) return new RealDate(now).toString();
    var a = [].slice.call(arguments);
    return a.length ? new (Function.prototype.bind.apply(RealDate, [null].concat(a)))() : new RealDate(now);
  }
  FakeDate.prototype = RealDate.prototype;
  FakeDate.now = function () { return now; };
  FakeDate.UTC = RealDate.UTC;
  FakeDate.parse = RealDate.parse;
  window.Date = FakeDate;

  // Advances virtual time by ms, running due timers in order. Returns a promise that settles after
  // the promise jobs of each timer have run, so chains of timers and promises advance together.
  function tick(ms) {
    var end = now + ms;
    function step() {
      timers.sort(function (a, b) { return a.at - b.at || a.id - b.id; });
      var t = timers[0];
      if (!t || t.at > end) { now = end; return Promise.resolve(); }
      now = t.at;
      if (t.every) t.at += t.every; else timers.shift();
      try { typeof t.fn === 'function' ? t.fn.apply(null, t.args) : eval(t.fn); } catch (e) { console.error(e); }
      // A real macrotask in between: every promise job the timer started runs first.
      return new Promise(function (r) { realSetTimeout(r, 0); }).then(step);
    }
    return step();
  }

  var start = now;
  // set(ms): moves virtual time to the epoch time ms at once, running no timer; pending timers and
  // the page's start keep their distance to now.
  function set(ms) {
    var d = ms - now;
    timers.forEach(function (t) { t.at += d; });
    start += d;
    now = ms;
  }
  // at(ms, fn): runs fn when virtual time reaches ms after the page's start.
  window.__clock = { tick: tick, set: set, now: function () { return now; },
                     at: function (ms, fn) { return add(fn, ms - (now - start), false, []); } };
})();
