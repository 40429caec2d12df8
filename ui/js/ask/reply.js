// Reading the job result that collect_ask replies with: whether it worked, the answer, the cited
// links, the error, the page address and the screenshot's file name.
(function () {
  'use strict';

  function first(obj, keys) {
    for (var i = 0; i < keys.length; i++) if (obj[keys[i]]) return obj[keys[i]];
    return undefined;
  }

  function readReply(reply) {
    var r = reply && typeof reply === 'object' ? reply : {};
    var data = r.data && typeof r.data === 'object' ? r.data : {};
    var links = first(data, ['cited', 'cited_urls']);
    var shot = first(data, ['shot', 'shot_url', 'screenshot']);
    return {
      ok: r.ok === true,
      answer: LXR.dom.asText(first(data, ['answer', 'text', 'content'])),
      links: Array.isArray(links) ? links : [],
      error: LXR.dom.asText(r.error),
      pageUrl: LXR.dom.asText(data.page_url),
      shotUrl: shot ? LXR.ask.text.fileName(shot) : ''
    };
  }

  LXR.ask.readReply = readReply;
})();
