// 问答记录 pane: its frame (section#pane-records); the pane's content is added here.
(function () {
  'use strict';
  LXR.panes.define('records', {});
})();
