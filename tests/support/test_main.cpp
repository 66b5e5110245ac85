// Every test process runs with its device paths under a fresh temporary
// directory, so no test can touch the real /home, /etc, /var or /tmp paths,
// and with the system bus at the place a test's private bus listens, so no
// test reaches the machine's own bus.
#include <gtest/gtest.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "PlatformBusAddress.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    setenv("CORVANED_ROOT", pattern.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", PlatformBusAddress().c_str(), 1);

    int result = RUN_ALL_TESTS();

    if (getenv("CORVANE_KEEP_TEST_ROOT") == nullptr)
        nftw(pattern.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return result;
}
