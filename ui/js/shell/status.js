// The status strip at the bottom left: whether the command bridge is there.
(function () {
  'use strict';

  function statusText() {
    if (HAS_INVOKE) return '内核已连接 · invoke 可用';
    var b = window.__LXR__;
    var hasInvoke = !!(b && typeof b.invoke === 'function');
    return '内核未连接 · bridge ' + (b ? '有' : '无') + ' · invoke ' + (hasInvoke ? '有' : '无') + '（按钮将无反应）';
  }

  // Draws (or redraws, once boot finds a late bridge) the strip.
  function drawStatus() {
    var strip = document.getElementById('bridge-status');
    if (!strip) {
      strip = LXR.dom.el('div', { id: 'bridge-status', className: 'status-strip' });
      document.body.appendChild(strip);
    }
    strip.classList.toggle('off', !HAS_INVOKE);
    LXR.dom.setText(strip, statusText());
  }

  LXR.drawStatus = drawStatus;
  LXR.setup(drawStatus);
})();
