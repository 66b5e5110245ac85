#include "DevicePath.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace {

class DevicePathTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = getenv("CORVANED_ROOT");
        saved_ = root ? root : "";
    }
    void TearDown() override { setenv("CORVANED_ROOT", saved_.c_str(), 1); }
    std::string saved_;
};

TEST_F(DevicePathTest, TestRunsAlwaysHaveARoot)
{
    ASSERT_NE(getenv("CORVANED_ROOT"), nullptr);
    EXPECT_NE(DevicePath("/etc/corvane.conf"), "/etc/corvane.conf");
}

TEST_F(DevicePathTest, PlacesFixedPathsUnderTheRoot)
{
    struct { const char* root; const char* fixed; const char* expected; } cases[] = {
        {"/srv/t", "/etc/corvane.conf", "/srv/t/etc/corvane.conf"},
        {"/srv/t/", "/home/user/.corvaned", "/srv/t/home/user/.corvaned"},
        {"/srv/t//", "/var/run/corvaned.pid", "/srv/t/var/run/corvaned.pid"},
        {"/srv/t", "tmp/x", "/srv/t/tmp/x"},
        {"", "/tmp/corvaned_suspended", "/tmp/corvaned_suspended"},
    };
    for (const auto& c : cases) {
        setenv("CORVANED_ROOT", c.root, 1);
        EXPECT_EQ(DevicePath(c.fixed), c.expected) << c.root << " + " << c.fixed;
    }
}

TEST_F(DevicePathTest, WithoutRootTheDevicePathStands)
{
    unsetenv("CORVANED_ROOT");
    EXPECT_EQ(DevicePath("/var/tmp/fhsyncd.out"), "/var/tmp/fhsyncd.out");
}

}  // namespace
