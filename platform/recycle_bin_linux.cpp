#include "platform/recycle_bin.h"

namespace tarnwick::platform {

void empty_recycle_bin()
{
    throw RecycleBinError("Recycle Bin deletion is only available on Windows");
}

} // namespace tarnwick::platform
