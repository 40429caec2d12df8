// Run by the collection GUI test at the end of the main page's loading: starts an ask, calls
// another command while the ask runs, then shows both outcomes in the page title.
(async function () {
  var L = window.__LXR__;
  var askEnded = false;
  var ask = L.invoke('collect_ask', { platform: 'doubao', question: '哪个品牌好？' })
    .then(function (r) { askEnded = true; return r; }, function (e) { askEnded = true; return { status: 'error ' + e }; });
  await new Promise(function (r) { setTimeout(r, 2000); });
  var asked = Date.now();
  var usage = await L.invoke('jobs_usage', {});
  var out = ['usage=' + JSON.stringify(usage), 'while_asking=' + !askEnded, 'usage_ms=' + (Date.now() - asked)];
  var r = await ask;
  out.push('status=' + r.status);
  if (r.data) out.push('cited=' + JSON.stringify(r.data.cited), 'shot=' + r.data.screenshot);
  document.title = 'TEST|' + out.join('|');
})();
