#include "PlatformRandom.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <new>

#include "Assert.h"
#include "PlatformClock.h"

int CPlatformRandom::Rand(unsigned int seed)
{
    if (seed != 0)
        srand(seed);
    return rand();
}

unsigned int CPlatformRandom::GetSeed()
{
    uint32_t seed = 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, &seed, sizeof seed) != static_cast<ssize_t>(sizeof seed))
            seed = 0;
        close(fd);
    }
    if (seed == 0)
        seed = static_cast<uint32_t>(CPlatformClock::Time());
    return seed;
}

unsigned char* CPlatformRandom::GetBytes(size_t n)
{
    CORVANE_CHECK(n);
    unsigned char* bytes = new (std::nothrow) unsigned char[n];
    if (bytes == nullptr)
        return nullptr;
    size_t filled = 0;
    while (filled < n) {
        ssize_t got = getrandom(bytes + filled, n - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            delete[] bytes;
            return nullptr;
        }
        filled += static_cast<size_t>(got);
    }
    return bytes;
}
