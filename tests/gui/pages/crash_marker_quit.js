// Run by the program tests in the main page: starts the boot marker, then ends the program the
// normal way.
(async function () {
  var L = window.__LXR__;
  document.title = 'TEST|' + JSON.stringify(await (window.LXR && LXR.bootMarker || L.invoke('crash_marker_boot', {})));
  setTimeout(function () { L.invoke('quit_app', {}); }, 300);
})();
