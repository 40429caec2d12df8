// v2_projects, v2_current_project, v2_set_current_project, v2_add_project.
#pragma once

namespace vantorel {
class Dispatcher;
}

namespace vantorel::store {
void register_project_commands(Dispatcher& dispatcher);
}
