// Test-only library, preloaded into an agent started by an end-to-end test: the host-name calls
// answer TARNWICK_TEST_HOST_NAME, so several agents on one machine go by different PC names
// without a namespace of their own (which chroots and containers refuse).

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* assigned_name()
{
    const char* name = std::getenv("TARNWICK_TEST_HOST_NAME");
    return name && *name ? name : nullptr;
}

} // namespace

extern "C" {

// Qt reads the host name through uname.
int uname(struct utsname* buf)
{
    using Uname = int (*)(struct utsname*);
    static const auto real = reinterpret_cast<Uname>(dlsym(RTLD_NEXT, "uname"));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(buf);
    if (result == 0) {
        if (const char* name = assigned_name()) {
            std::strncpy(buf->nodename, name, sizeof buf->nodename - 1);
            buf->nodename[sizeof buf->nodename - 1] = '\0';
        }
    }
    return result;
}

// glibc's own gethostname calls uname internally, past this library, so it is answered here too.
int gethostname(char* name, size_t length)
{
    const char* assigned = assigned_name();
    if (!assigned) {
        using GetHostName = int (*)(char*, size_t);
        static const auto real = reinterpret_cast<GetHostName>(dlsym(RTLD_NEXT, "gethostname"));
        if (!real) {
            errno = ENOSYS;
            return -1;
        }
        return real(name, length);
    }
    const size_t size = std::strlen(assigned) + 1;
    if (size > length) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, assigned, size);
    return 0;
}

} // extern "C"
