// Run by the program tests at the end of the main page's loading: reports the boot marker's
// verdict that the main page got at its start in the page title.
(async function () {
  try {
    document.title = 'TEST|' + JSON.stringify(await (window.LXR && LXR.bootMarker || window.__LXR__.invoke('crash_marker_boot', {})));
  } catch (e) {
    document.title = 'TEST|error=' + e;
  }
})();
