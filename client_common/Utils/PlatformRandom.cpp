#include "PlatformRandom.h"

#include <errno.h>
#include <sys/random.h>

#include <new>

unsigned char* CPlatformRandom::GetBytes(size_t n)
{
    if (n == 0)
        return nullptr;
    unsigned char* bytes = new (std::nothrow) unsigned char[n];
    if (bytes == nullptr)
        return nullptr;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(bytes + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Seeds never come from a weaker source.
            delete[] bytes;
            return nullptr;
        }
        done += static_cast<size_t>(got);
    }
    return bytes;
}
