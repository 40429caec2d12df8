// 数据共建 pane: its frame (section#pane-share); the pane's content is added here.
(function () {
  'use strict';
  LXR.panes.define('share', {});
})();
