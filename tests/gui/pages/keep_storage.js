// Run by the program tests in the main page: shows what the page's storage held from an earlier
// start, stores a value and ends the program the way the page would. The test writes the delay
// between the write and the quit (in milliseconds) over the placeholder below.
(function () {
  var before = localStorage.getItem('vantorel-test');
  localStorage.setItem('vantorel-test', 'kept');
  document.title = 'TEST|' + before;
  setTimeout(function () { window.__LXR__.invoke('quit_app', {}); }, QUIT_DELAY_MS);
})();
