#include "platform/junction.h"

#include <windows.h>

namespace tarnwick::platform {

bool is_junction(const std::filesystem::path& path)
{
    const std::wstring text = path.wstring();
    const DWORD attributes = GetFileAttributesW(text.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // The reparse tag comes with the directory entry, without opening the link.
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(text.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

} // namespace tarnwick::platform
