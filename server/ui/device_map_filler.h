#pragma once

// Hands the device records' map view to the device map: labs, items (with selection and current
// item kept), counters and incident rows. The window's debounced refresh calls it.

#include "server/app/device_records.h"

namespace tarnwick::monitor {

class DeviceIconBuilder;
class DeviceMapTab;

void fill_device_map(DeviceMapTab& tab, const DeviceMapView& view, DeviceIconBuilder& icons);

} // namespace tarnwick::monitor
