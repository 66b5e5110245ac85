// Who a bus caller is: the bus is asked once per caller, and what it told
// is never taken for another caller, nor for a caller of another bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "QXMDbusCaller.h"
#include "StoppedBus.h"

namespace {

class CallerTest : public PrivateBusTest {
protected:
    // A private connection of its own, as the daemon's server holds one.
    static std::unique_ptr<LoopCaller> Connect() { return std::unique_ptr<LoopCaller>(new LoopCaller); }
};

TEST_F(CallerTest, AKnownCallerIsToldWithoutAskingTheBusAgain)
{
    std::unique_ptr<LoopCaller> daemon = Connect();
    std::unique_ptr<LoopCaller> caller = Connect();
    ASSERT_TRUE(daemon->Connection() && caller->Connection());
    const char* name = dbus_bus_get_unique_name(caller->Connection());
    CQXMDbusCaller first;
    std::string reason;
    ASSERT_TRUE(first.Resolve(daemon->Connection(), name, reason)) << reason;
    EXPECT_EQ(first.Uid(), geteuid());

    // A bus that does not answer would hold whoever asks it.
    StoppedBus stopped(BusPid(daemon->Connection()));
    ASSERT_TRUE(stopped.Stopped());
    CQXMDbusCaller again;
    EXPECT_TRUE(again.Resolve(daemon->Connection(), name, reason)) << reason;
    EXPECT_TRUE(again.IsKnown());
    EXPECT_EQ(again.Uid(), geteuid());
}

// A bus started again hands out the same unique names to other callers:
// what the first bus told holds for none of them.
TEST_F(CallerTest, WhatABusToldIsNotTakenOnTheNextBus)
{
    std::string name;
    {
        std::unique_ptr<LoopCaller> daemon = Connect();
        std::vector<std::unique_ptr<LoopCaller>> callers;
        for (int i = 0; i < 4; ++i)
            callers.push_back(Connect());
        ASSERT_TRUE(daemon->Connection() && callers.back()->Connection());
        name = dbus_bus_get_unique_name(callers.back()->Connection());
        CQXMDbusCaller caller;
        std::string reason;
        ASSERT_TRUE(caller.Resolve(daemon->Connection(), name.c_str(), reason)) << reason;
    }
    m_Bus.Stop();
    ASSERT_TRUE(m_Bus.Start(false));
    std::unique_ptr<LoopCaller> daemon = Connect();
    ASSERT_TRUE(daemon->Connection());
    ASSERT_NE(name, dbus_bus_get_unique_name(daemon->Connection()));
    CQXMDbusCaller caller;
    std::string reason;
    EXPECT_FALSE(caller.Resolve(daemon->Connection(), name.c_str(), reason));
    EXPECT_FALSE(caller.IsKnown());
    EXPECT_NE(reason.find("GetConnection"), std::string::npos) << reason;
}

}  // namespace
