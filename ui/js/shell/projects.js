// The current project as the title bar and the panes show it.
(function () {
  'use strict';

  // Shows the current project's name in the pill, the project menu and every place a pane marked
  // with data-project-name (or "未选择项目").
  function showProjectName() {
    var p = LXR.currentProject();
    var name = p && p.name ? LXR.dom.asText(p.name) : '';
    LXR.dom.setText('projectName', name || '未选择项目');
    LXR.dom.setText('projectMenuName', name || '未选择');
    document.querySelectorAll('[data-project-name]').forEach(function (n) {
      LXR.dom.setText(n, name || '未选择项目');
    });
  }

  function asList(v) { return Array.isArray(v) ? v : []; }

  // Reads the projects and the current one from the store: {projects, currentId}.
  function fetchProjects() {
    return Promise.all([
      LXR.bridge.call('v2_projects'),
      LXR.bridge.call('v2_current_project')
    ]).then(function (r) {
      var list = asList(r[0]);
      var cur = typeof r[1] === 'string' ? r[1] : '';
      if (list.length) return { projects: list, currentId: cur };
      return LXR.bridge.call('v2_projects').then(function (again) {
        return { projects: asList(again), currentId: cur };
      });
    });
  }

  LXR.showProjectName = showProjectName;
  LXR.fetchProjects = fetchProjects;
})();
