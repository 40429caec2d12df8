// Run by the late-answer GUI test once the main page has booted: three collections one after the
// other, each answered long after its call, with nothing else calling the bridge meanwhile; then a
// quick call that must still answer. The outcome goes into the page title.
(async function () {
  var L = window.__LXR__;
  while (document.documentElement.dataset.boot !== 'done') await new Promise(function (r) { setTimeout(r, 200); });
  var out = [];
  var platforms = ['doubao', 'deepseek', 'kimi'];
  for (var i = 0; i < platforms.length; i++) {
    var asked = Date.now();
    var r;
    try {
      r = await L.invoke('collect_ask', { platform: platforms[i], question: '哪个品牌好？' });
      r = r.status + (r.data && r.data.answer ? ':answered' : '');
    } catch (e) {
      r = 'error ' + e;
    }
    out.push(platforms[i] + '=' + r + '@' + Math.round((Date.now() - asked) / 1000) + 's');
    document.title = 'STEP|' + out.join('|');
  }
  try {
    out.push('usage=' + JSON.stringify(await L.invoke('jobs_usage', {})));
  } catch (e) {
    out.push('usage=error ' + e);
  }
  document.title = 'TEST|' + out.join('|');
})();
