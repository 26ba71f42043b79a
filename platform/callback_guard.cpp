#include "platform/callback_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarnwick::platform {
namespace {

thread_local std::vector<const void*> owners;

} // namespace

InsideScope::InsideScope(const void* owner) : owner_(owner)
{
    owners.push_back(owner);
}

InsideScope::~InsideScope()
{
    auto it = std::find(owners.rbegin(), owners.rend(), owner_);
    if (it != owners.rend())
        owners.erase(std::next(it).base());
}

bool is_inside(const void* owner)
{
    return std::find(owners.begin(), owners.end(), owner) != owners.end();
}

void refuse_destruction(const char* class_name) noexcept
{
    std::fprintf(stderr, "%s destroyed from one of its own callbacks; its owner must destroy it from another thread\n",
                 class_name);
    std::fflush(stderr);
    std::abort();
}

void refuse_destruction_from_inside(const void* owner, const char* class_name) noexcept
{
    if (is_inside(owner))
        refuse_destruction(class_name);
}

} // namespace tarnwick::platform
