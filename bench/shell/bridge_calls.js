// Run in the program's main page by the shell benchmark: once the page's own boot has ended (its
// calls would otherwise share the bridge with these), 200 warm-up calls, then five rounds of 1000
// sequential command calls through the bridge; the page title then carries each round's mean time
// per call in ms.
(async function () {
  var L = window.__LXR__;
  while (document.documentElement.dataset.boot !== 'done') await new Promise(function (r) { setTimeout(r, 5); });
  var i;
  for (i = 0; i < 200; i++) await L.invoke('notice_types', {});
  var rounds = [];
  for (var r = 0; r < 5; r++) {
    var t0 = performance.now();
    for (i = 0; i < 1000; i++) await L.invoke('notice_types', {});
    rounds.push(((performance.now() - t0) / 1000).toFixed(4));
  }
  document.title = 'BENCH|' + rounds.join(',');
})();
