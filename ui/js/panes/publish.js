// 互助发布 pane: its frame (section#pane-publish); the pane's content is added here.
(function () {
  'use strict';
  LXR.panes.define('publish', {});
})();
