// The WordPress commands of the publish pane: f4_wp_test, f4_wp_publish, and f4_wp_save_pass
// {site, user, pass} -> null / f4_wp_load_pass {site, user} -> the stored password or "", which
// keep the application password in the protected store instead of the page's storage.
#pragma once

namespace vantorel {

class App;

void register_wordpress_commands(App& app);

}  // namespace vantorel
