// The account commands: auth_token, auth_logout, auth_status, auth_save_token, auth_save_full,
// auth_get_refresh, v2_device_info and auth_open_login.
#pragma once

namespace vantorel {

class App;

void register_account_commands(App& app);

}  // namespace vantorel
