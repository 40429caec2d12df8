// 企业资料 pane: its frame (section#pane-facts); the pane's content is added here.
(function () {
  'use strict';
  LXR.panes.define('facts', {});
})();
