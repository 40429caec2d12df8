// Run in the page by the shell benchmark (the program's main page and the bare window alike): puts
// the moment of the page's first contentful paint in the window title as "FCP|" and milliseconds
// since the Unix epoch, which the benchmark sets against the moment it started the process.
(function () {
  function report(entries) {
    for (var i = 0; i < entries.length; i++)
      if (entries[i].name === 'first-contentful-paint') {
        document.title = 'FCP|' + (performance.timeOrigin + entries[i].startTime).toFixed(1);
        return true;
      }
    return false;
  }
  if (report(performance.getEntriesByType('paint'))) return;
  new PerformanceObserver(function (list, observer) {
    if (report(list.getEntries())) observer.disconnect();
  }).observe({ type: 'paint', buffered: true });
})();
