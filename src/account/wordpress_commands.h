// The WordPress commands of the publish pane: f4_wp_test, f4_wp_publish.
#pragma once

namespace vantorel {

class App;

void register_wordpress_commands(App& app);

}  // namespace vantorel
