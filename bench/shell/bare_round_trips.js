// Run in the bare WebKitGTK window by the shell benchmark: the same loop as bridge_calls.js, over a
// bare script-message round trip (post a message, the native side answers with a JSON text, the
// page parses it). The page title then carries each round's mean time per round trip in ms.
(async function () {
  var port = window.webkit.messageHandlers.bench;
  function call() { return port.postMessage({ cmd: 'notice_types', args: '{}' }).then(JSON.parse); }
  var i;
  for (i = 0; i < 200; i++) await call();
  var rounds = [];
  for (var r = 0; r < 5; r++) {
    var t0 = performance.now();
    for (i = 0; i < 1000; i++) await call();
    rounds.push(((performance.now() - t0) / 1000).toFixed(4));
  }
  document.title = 'BENCH|' + rounds.join(',');
})();
