// Run by the program tests at the end of the main page's loading: raises the test notice and
// calls a command that does not exist, then shows both outcomes in the page title.
(async function () {
  var L = window.__LXR__;
  var out = [];
  try { out.push('notify=' + JSON.stringify(await L.invoke('test_notify', {}))); }
  catch (e) { out.push('notify-error=' + e); }
  try { await L.invoke('no_such_command', {}); out.push('unknown=resolved'); }
  catch (e) { out.push('unknown=' + e); }
  document.title = 'TEST|' + out.join('|');
})();
