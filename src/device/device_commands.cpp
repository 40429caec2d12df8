/*
 * Answers get_device from the DeviceInfo held as app state, without reading the file again; the
 * stored last_seen_at and registered values are not part of the reply.
 */
#include "device_commands.h"

#include <nlohmann/json.hpp>

#include "device_info.h"
#include "platform/app_context.h"

namespace vantorel::device {

namespace {

Json get_device(const Args&, App& app) {
  const DeviceInfo& d = app.state<DeviceInfo>();
  SortedJson reply = {{"app_version", d.app_version}, {"capabilities", d.capabilities},
                      {"daily_quota", d.daily_quota},  {"device_id", d.device_id},
                      {"device_name", d.device_name},  {"os", d.os}};
  return Json(reply);
}

}  // namespace

void register_device_commands(App& app) { app.dispatcher().add("get_device", get_device); }

}  // namespace vantorel::device
