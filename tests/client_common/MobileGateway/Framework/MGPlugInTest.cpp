// The gateway's plug-in wrapper: each operation reaches its plug-in slot with
// its arguments, the wrapper's end detaches the plug-in, and nothing a
// plug-in throws gets past the wrapper.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "LogCapture.h"
#include "MGPlugIn.h"

namespace {

// Runs a CMGPlugIn wrapper against two doubles and compares what the double saw with what the
// caller got back. RecordingPlugIn turns its calls into text in m_Calls, so one vector comparison
// checks arguments and order together; ThrowingPlugIn derives from it and throws instead. Each
// test takes one counted reference on the wrapper and drops it with ReleaseReference, which is
// when Detach arrives, then inspects the double or the log. The coupler pointers are made-up
// addresses, so they may be passed on and compared but not dereferenced.
CMGGlobalSessionCoupler* const kGlobalSession = reinterpret_cast<CMGGlobalSessionCoupler*>(0x1000);
CMGSessionCoupler* const kSession = reinterpret_cast<CMGSessionCoupler*>(0x2000);

// Pointers become decimal text so they can be matched inside a recorded call: kGlobalSession
// (0x1000) reads "4096" and kSession "8192".
std::string Id(const void* p)
{
    return std::to_string(reinterpret_cast<uintptr_t>(p));
}

// Records every call as text; ready-to-receive is left to the interface.
class RecordingPlugIn : public CFWPlugInInterface {
public:
    MGServiceID GetServiceID() override { return 0x0402; }
    void SetMGPlugInCoupler(CMGPlugInCoupler* coupler) override
    {
        // Neither test expects this entry, so a wrapper that set a coupler by itself would fail
        // the comparison of m_Calls.
        m_Calls.push_back("SetMGPlugInCoupler " + Id(coupler));
    }
    DSRETURN StartSession(CMGGlobalSessionCoupler* gs, CMGSessionCoupler* s) override
    {
        m_Calls.push_back("StartSession " + Id(gs) + " " + Id(s));
        // Nonzero, so the caller can tell the plug-in's own answer from a default of 0.
        return 0x0D02;
    }
    void SessionEnded(CMGGlobalSessionCoupler* gs, CMGSessionCoupler* s) override
    {
        m_Calls.push_back("SessionEnded " + Id(gs) + " " + Id(s));
    }
    DSRESULT Receive(CMGGlobalSessionCoupler* gs, CMGSessionCoupler* s, CMGInputStream* stream,
                     bool flag) override
    {
        m_Calls.push_back("Receive " + Id(gs) + " " + Id(s) + " " + Id(stream) + " " +
                          std::to_string(flag));
        return 0;
    }
    DSRESULT SessionError(CMGGlobalSessionCoupler* gs, CMGSessionCoupler* s,
                          DSRETURN reason) override
    {
        m_Calls.push_back("SessionError " + Id(gs) + " " + Id(s) + " " + std::to_string(reason));
        return 0;
    }
    void Detach() override { m_Calls.push_back("Detach"); }
    void OutboundMessage(SessionID id, int32_t value) override
    {
        m_Calls.push_back("OutboundMessage " + std::to_string(id) + " " + std::to_string(value));
    }

    std::vector<std::string> m_Calls;
};

TEST(MGPlugInTest, EachOperationReachesItsSlot)
{
    RecordingPlugIn plugIn;
    // On the heap because its reference count ends it; the plug-in is on the stack and must
    // outlive it.
    CMGPlugIn* wrapper = new CMGPlugIn(&plugIn);
    wrapper->IncrementReferenceCount();
    CByteVectorInputStream stream(std::string("reply"));

    EXPECT_EQ(wrapper->GetServiceID(), 0x0402);
    EXPECT_EQ(wrapper->StartSession(kGlobalSession, kSession), 0x0D02);
    EXPECT_EQ(wrapper->Receive(kGlobalSession, kSession, &stream, true), 0);
    wrapper->OutboundMessage(7, 3);
    wrapper->EndSession(kGlobalSession, kSession, 0);
    // A nonzero code adds SessionError (0x1002 prints as 4098) ahead of SessionEnded, while code 0
    // gives SessionEnded alone. The two calls therefore leave three entries.
    wrapper->EndSession(kGlobalSession, kSession, 0x1002);
    EXPECT_TRUE(wrapper->ReadyToReceive(kGlobalSession, kSession)) << "the interface's default";
    // ReadyToReceive is not recorded, and Detach must not have come yet; it is the seventh entry,
    // added by the release below.
    EXPECT_TRUE(plugIn.m_Calls.size() == 6u);
    ReleaseReference(wrapper);

    const std::string gs = Id(kGlobalSession), s = Id(kSession);
    const std::vector<std::string> expected = {
        "StartSession " + gs + " " + s,
        "Receive " + gs + " " + s + " " + Id(&stream) + " 1",
        "OutboundMessage 7 3",
        "SessionEnded " + gs + " " + s,
        "SessionError " + gs + " " + s + " 4098",
        "SessionEnded " + gs + " " + s,
        "Detach",
    };
    EXPECT_EQ(plugIn.m_Calls, expected);
    EXPECT_EQ(stream.PeekByte(), 'r') << "the stream is the plug-in's to read";
}

// Throws from every operation.
template <typename Thrown>
class ThrowingPlugIn : public RecordingPlugIn {
public:
    explicit ThrowingPlugIn(Thrown thrown) : m_Thrown(thrown) {}
    DSRETURN StartSession(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { throw m_Thrown; }
    void SessionEnded(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override
    {
        // Recorded before the throw, so Check can see that the call arrived.
        m_Calls.push_back("SessionEnded");
        throw m_Thrown;
    }
    DSRESULT Receive(CMGGlobalSessionCoupler*, CMGSessionCoupler*, CMGInputStream* stream,
                     bool) override
    {
        unsigned char first[2];
        long got = 0;
        // Takes two bytes first, so the wrapper is left with a half-read stream to drain.
        stream->Read(first, 2, &got);
        throw m_Thrown;
    }
    DSRESULT SessionError(CMGGlobalSessionCoupler*, CMGSessionCoupler*, DSRETURN) override
    {
        throw m_Thrown;
    }
    void Detach() override { throw m_Thrown; }
    void OutboundMessage(SessionID, int32_t) override { throw m_Thrown; }
    bool ReadyToReceive(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { throw m_Thrown; }

private:
    Thrown m_Thrown;
};

class MGPlugInThrowTest : public LoggedTest {
protected:
    template <typename Thrown>
    void Check(Thrown thrown, const char* text)
    {
        ThrowingPlugIn<Thrown> plugIn(thrown);
        CMGPlugIn* wrapper = new CMGPlugIn(&plugIn);
        wrapper->IncrementReferenceCount();
        CByteVectorInputStream stream(std::string(10000, 'x'), 1000);

        EXPECT_EQ(wrapper->Receive(kGlobalSession, kSession, &stream, false), MESSAGE_PARSEFAILED);
        EXPECT_TRUE(stream.HasEnded()) << "the stream is drained";
        EXPECT_EQ(wrapper->StartSession(kGlobalSession, kSession), SYSTEM_ERROR);
        // The nonzero code makes SessionError run first, and it throws without recording.
        // SessionEnded must follow all the same, leaving exactly one entry.
        wrapper->EndSession(kGlobalSession, kSession, 0x1003);
        EXPECT_EQ(plugIn.m_Calls, std::vector<std::string>{"SessionEnded"})
            << "the end still comes after a throwing error notice";
        wrapper->OutboundMessage(1, 1);
        // A plug-in that throws when asked counts as not ready.
        EXPECT_FALSE(wrapper->ReadyToReceive(kGlobalSession, kSession));
        ReleaseReference(wrapper);

        // Checked after the release, since Detach throws, and is logged, only then.
        EXPECT_TRUE(m_Log->Contains("MGPlugIn service 0x0402: Receive threw: " + std::string(text)));
        for (const char* operation : {"StartSession", "SessionError", "SessionEnded",
                                      "OutboundMessage", "ReadyToReceive", "Detach"})
            EXPECT_TRUE(m_Log->Contains(std::string(operation) + " threw")) << operation;
    }
};

TEST_F(MGPlugInThrowTest, StandardExceptionsAreCaughtAndLogged)
{
    Check(std::runtime_error("malformed command"), "malformed command");
}

TEST_F(MGPlugInThrowTest, OtherThrownValuesAreCaughtAndLogged)
{
    // An int carries no message of its own, so the log gets a fixed text in its place.
    Check(42, "not a standard exception");
}

}  // namespace
