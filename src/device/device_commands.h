// The device record's command for the pages.
#pragma once

namespace vantorel {
class App;
namespace device {

// get_device.
void register_device_commands(App& app);

}  // namespace device
}  // namespace vantorel
