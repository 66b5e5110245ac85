// The plug-in's list of syncs: ids, one active sync at a time, lookups.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CFhPluginSyncs.h"
#include "FWGlobalSessionInfo.h"
#include "ScriptedGateway.h"

namespace {

class PluginSyncsTest : public testing::Test {
protected:
    PluginSyncsTest()
    {
        for (int i = 0; i < 3; ++i) {
            sessions_.emplace_back(new ScriptedGlobalSession("gs" + std::to_string(i)));
            infos_.emplace_back(new CFWGlobalSessionInfo(sessions_.back().get(), 0, nullptr));
        }
    }
    std::vector<bool> ActiveFlags(const CFhPluginSyncs& syncs)
    {
        std::vector<bool> flags;
        for (const auto& info : infos_)
            if (CFhSyncInfo* sync = syncs.Find(info.get()))
                flags.push_back(sync->IsActive());
        return flags;
    }

    std::vector<std::unique_ptr<ScriptedGlobalSession>> sessions_;
    std::vector<std::unique_ptr<CFWGlobalSessionInfo>> infos_;
};

TEST_F(PluginSyncsTest, OnlyTheFirstIsActiveAndRemovingItActivatesTheNext)
{
    CFhPluginSyncs syncs;
    for (const auto& info : infos_)
        ASSERT_NE(syncs.AddSync(info.get()), nullptr);
    EXPECT_EQ(ActiveFlags(syncs), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(syncs.Active()->syncId, 1u);
    EXPECT_FALSE(syncs.Active()->HasStarted());
    EXPECT_EQ(syncs.Find(FhSyncID(3))->info, infos_[2].get());
    EXPECT_EQ(syncs.FindByGlobalSession(sessions_[1].get())->syncId, 2u);
    EXPECT_EQ(syncs.Find(FhSyncID(0)), nullptr);

    EXPECT_FALSE(syncs.RemoveSync(infos_[2].get())) << "an inactive record activates nothing";
    EXPECT_TRUE(syncs.RemoveSync(infos_[0].get()));
    EXPECT_EQ(syncs.Active()->info, infos_[1].get());
    EXPECT_TRUE(syncs.RemoveSync(infos_[1].get()) == false && syncs.Count() == 0) << "nothing left to activate";
    EXPECT_FALSE(syncs.RemoveSync(infos_[1].get())) << "unknown record";
    EXPECT_EQ(syncs.Active(), nullptr);
}

TEST_F(PluginSyncsTest, SecondRecordForOneGlobalSessionIsRefused)
{
    CFhPluginSyncs syncs;
    ASSERT_NE(syncs.AddSync(infos_[0].get()), nullptr);
    EXPECT_EQ(syncs.AddSync(infos_[0].get()), nullptr);
    EXPECT_EQ(syncs.Count(), 1u);
    EXPECT_EQ(syncs.AddSync(infos_[1].get())->syncId, 2u) << "the refused one took no id";
}

TEST_F(PluginSyncsTest, IdAfterTheLastIsOne)
{
    CFhPluginSyncs syncs(0xFFFFFFFEu);
    EXPECT_EQ(syncs.AddSync(infos_[0].get())->syncId, 0xFFFFFFFFu);
    EXPECT_EQ(syncs.AddSync(infos_[1].get())->syncId, 1u);
    EXPECT_EQ(syncs.AddSync(infos_[2].get())->syncId, 2u);
}

}  // namespace
