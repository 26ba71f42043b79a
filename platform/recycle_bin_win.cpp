#include "platform/recycle_bin.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

namespace tarnwick::platform {

void empty_recycle_bin()
{
    const DWORD flags = SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND; // 7
    HRESULT result = SHEmptyRecycleBinW(nullptr, nullptr, flags);
    if (result != 0)
        throw RecycleBinError("SHEmptyRecycleBinW failed with code " + std::to_string(static_cast<long>(result)));
}

} // namespace tarnwick::platform
