// Run by the program tests at the end of the main page's loading: reports the boot marker's
// verdict in the page title, as the main page does at its start.
(async function () {
  try {
    document.title = 'TEST|' + JSON.stringify(await window.__LXR__.invoke('crash_marker_boot', {}));
  } catch (e) {
    document.title = 'TEST|error=' + e;
  }
})();
