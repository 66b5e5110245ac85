/*
 * Surrounds a real session with doubles, so that a test can compare the exact order of the calls
 * the session makes. SessionFixture owns the event list and passes it by reference to the plug-in,
 * the framework and the global session, which append to it; the cipher and a few yes-or-no queries
 * leave no event. Tests push data in with Inbound and WriteStream, then look at the events, the
 * queues and the state. RecordingGlobalFramework serves global-session tests by wrapping a
 * RecordingFramework on the same list, so calls from both levels stay in one order.
 */
#ifndef CORVANE_TESTS_MGFRAMEWORK_SESSIONDOUBLES_H
#define CORVANE_TESTS_MGFRAMEWORK_SESSIONDOUBLES_H

// Recording stand-ins for what a session reaches around it: its global
// session, the gateway framework, the plug-in and the cipher. Every call
// goes as one line of text into one shared event list, in call order.
#include <string>
#include <vector>

#include "Compression.h"
#include "LogCapture.h"
#include "PlatformClock.h"
#include "QueueTestSupport.h"
#include "FWPlugInInterface.h"
#include "MGGlobalSession.h"
#include "MGGlobalSessionFramework.h"
#include "MGOwningGlobalSession.h"
#include "MGPlugIn.h"
#include "MGSession.h"
#include "MGSessionFramework.h"
#include "OutboundNotifier.h"
#include "StringBuffer.h"

typedef std::vector<std::string> Events;

// The length is passed on explicitly, so zero bytes inside the array survive. A null array and an
// array without data both read as the empty string.
inline std::string Plain(const CByteArray* a)
{
    return a == nullptr || a->GetData() == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(a->GetData()), static_cast<size_t>(a->GetLength()));
}

// Bytes pass unchanged; numbers count from 1. Encryption can be made to fail.
class PassCipher : public CCryptableMG {
public:
    DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out, int32_t& number) override
    {
        // The check comes before anything is written: a failed call uses up no number and leaves
        // out and number as the caller had them.
        if (m_Fail)
            return SECURITY_FAILEDENCRYPT;
        number = m_Next++;
        // A null input gives an empty array, not a null one, and the caller receives a fresh heap
        // object that nothing here keeps.
        out = plain ? new CByteArray(*plain) : new CByteArray();
        return 0;
    }
    DSRESULT EncryptMG(const CByteArray* plain, CByteArray*& out) override
    {
        int32_t number = 0;
        // Callers that want no number still use one up, because this goes through the same
        // counter: a call here followed by a numbered one gives that one 2.
        return EncryptMG(plain, out, number);
    }
    // The message number is ignored, so a test cannot notice a wrong number through a failed
    // decryption.
    DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t) override
    {
        out = cipher ? new CByteArray(*cipher) : new CByteArray();
        return 0;
    }
    DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out, int32_t*) override
    {
        // The literal 0 is an exact match for int32_t and so picks the by-value overload. Passing
        // a pointer here instead would select this same method and recurse without end.
        return DecryptMG(cipher, out, 0);
    }
    DSRESULT DecryptMG(const CByteArray* cipher, CByteArray*& out) override { return DecryptMG(cipher, out, 0); }

    int32_t m_Next = 1;
    bool m_Fail = false;
};

// Holds the event list by reference only, so the list has to outlive the plug-in.
class RecordingPlugIn : public CFWPlugInInterface {
public:
    explicit RecordingPlugIn(Events& events) : m_Events(events) {}

    // Events print service ids in decimal, so 0x0402 shows up in the expected text as 1026.
    MGServiceID GetServiceID() override { return 0x0402; }
    void SetMGPlugInCoupler(CMGPlugInCoupler*) override {}
    // The event is written before the result is returned, so a start refused through m_StartResult
    // appears in the list as well.
    DSRETURN StartSession(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override
    {
        m_Events.push_back("StartSession");
        return m_StartResult;
    }
    void SessionEnded(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { m_Events.push_back("SessionEnded"); }
    // Reads the whole stream, as a reply reader would.
    DSRESULT Receive(CMGGlobalSessionCoupler*, CMGSessionCoupler*, CMGInputStream* stream, bool canSend) override
    {
        std::string text;
        unsigned char buffer[64];
        long got = 0;
        // Reads pieces of up to 64 bytes until a read fails or brings nothing. Both endings look
        // the same in the event, which holds what had arrived by then, for example "Receive hello
        // send".
        while (stream->Read(buffer, sizeof buffer, &got) == 0 && got > 0)
            text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
        m_Events.push_back("Receive " + text + (canSend ? " send" : " nosend"));
        return 0;
    }
    DSRESULT SessionError(CMGGlobalSessionCoupler*, CMGSessionCoupler*, DSRETURN reason) override
    {
        m_Events.push_back("SessionError " + std::to_string(reason));
        return 0;
    }
    void OutboundMessage(SessionID id, int32_t tag) override
    {
        m_Events.push_back("OutboundMessage " + std::to_string(id) + " " + std::to_string(tag));
    }
    // Asking leaves no event, so tests can change m_Ready without having to expect extra lines.
    bool ReadyToReceive(CMGGlobalSessionCoupler*, CMGSessionCoupler*) override { return m_Ready; }

    DSRETURN m_StartResult = 0;
    Events& m_Events;
    bool m_Ready = true;
};

// Chunks of 64 bytes; the plug-in of service 0x0402 is registered unless
// taken away.
class RecordingFramework : public CMGSessionFramework, public COutboundNotifier {
public:
    explicit RecordingFramework(Events& events) : m_Events(events), m_Compression(1024) {}

    long GetChunkSize() override { return 64; }
    // One cipher serves every session on this framework, so message numbers run on across sessions
    // instead of starting again at 1 for each.
    CCryptableMG* GetSecurity() override { return &m_Cipher; }
    CCompressable* GetCompression() override { return &m_Compression; }
    CCompressable* GetNullCompression() override { return &m_NullCompression; }
    DSRESULT GetRegisteredPlugIn(MGServiceID serviceId, CRefPtr<CMGPlugIn>& plugIn) override
    {
        // Without a plug-in, or with another service id, the caller's reference is left untouched.
        // The null test has to come first because the id is read through the pointer.
        if (!m_PlugIn || m_PlugIn->GetServiceID() != serviceId)
            return SERVICE_APPNOTFOUND;
        plugIn = m_PlugIn;
        return 0;
    }
    void StatusesDelivered(const CMessage* msg) override
    {
        m_Events.push_back("StatusesDelivered " + std::to_string(msg->GetHeader()->m_Sequence));
    }
    DSRESULT SendKeepAlive(CMGOwningGlobalSession*, CMGSession* session, MGServiceID serviceId) override
    {
        // A null session is written as id 0. For session 1 of the registered service the line
        // reads "SendKeepAlive 1 1026".
        m_Events.push_back("SendKeepAlive " + std::to_string(session ? session->GetSessionID() : 0) + " " +
                           std::to_string(serviceId));
        return 0;
    }
    DSRESULT SendEndSession(CMGOwningGlobalSession*, CMGSession* session, MGServiceID serviceId) override
    {
        // The session is dereferenced without a null test, unlike in the keep-alive above, so
        // callers must pass one.
        m_Events.push_back("SendEndSession " + std::to_string(session->GetSessionID()) + " " +
                           std::to_string(serviceId));
        return 0;
    }
    DSRESULT SendClearSession(const CMGString<char>* gid, MGServiceID serviceId, SessionID sessionId) override
    {
        // The buffer turns the gid into a plain character pointer. With the gid used here the
        // event reads "SendClearSession 2150000000 1026 1" for session 1.
        CStringBuffer<char> text;
        text.AppendString(gid);
        m_Events.push_back("SendClearSession " + std::string(text.GetPointer()) + " " +
                           std::to_string(serviceId) + " " + std::to_string(sessionId));
        return 0;
    }
    DSRESULT NotifyOutbound() override
    {
        // Notifications are counted, not recorded, so they never disturb a comparison of the event
        // list.
        ++m_Notified;
        return 0;
    }

    Events& m_Events;
    PassCipher m_Cipher;
    CCompression m_Compression;
    CNullCompression m_NullCompression;
    // The fixture fills this in; setting it to null makes every lookup answer SERVICE_APPNOTFOUND.
    CRefPtr<CMGPlugIn> m_PlugIn;
    int m_Notified = 0;
};

class RecordingGlobalSession : public CMGOwningGlobalSession {
public:
    RecordingGlobalSession(Events& events, CMGSessionFramework* framework)
        : m_Events(events), m_Framework(framework), m_GID("2150000000")
    {
    }

    CMGSessionFramework* GetFramework() override { return m_Framework; }
    CMGGlobalSessionCoupler* GetCoupler() override { return nullptr; }
    const CMGString<char>* GetGID() override { return &m_GID; }
    int32_t GetReason() override { return m_Reason; }
    // Starts out true and stays so until ClearBeginOwed is called. Neither call is recorded, so a
    // test checks m_BeginOwed itself.
    bool IsBeginOwed() override { return m_BeginOwed; }
    void ClearBeginOwed() override { m_BeginOwed = false; }
    // A test raises m_EndDue to make an end due; SetEndSent lowers it again, so it is not reported
    // a second time.
    bool ShouldSendEnd() override { return m_EndDue; }
    void SetEndSent() override { m_EndDue = false; }
    void MarkTraffic() override { m_TrafficSeen = true; }
    void Touch() override { m_Events.push_back("GS Touch"); }
    void StampTraffic() override { m_Events.push_back("GS StampTraffic"); }
    // Nulls the caller's pointer but deletes nothing.
    DSRESULT ReleaseSession(CMGSessionCoupler*& coupler) override
    {
        m_Events.push_back("ReleaseSession");
        coupler = nullptr;
        return 0;
    }
    // The session id that every session appends is checked on its own; the
    // events keep the level and the text.
    void Log(const char* text, int32_t level) override
    {
        // The full text is kept before the suffix is cut, so a test can still check the session id
        // in m_RawLog.
        m_RawLog.push_back(text);
        std::string line = text;
        const size_t suffix = line.rfind(" SessionID(0x");
        // The tag is 13 characters, followed by 8 digits and the closing bracket, 22 in all.
        // "Started SessionID(0x00000001)" at level 2 becomes "L2 Started"; a tag of another
        // length, or one in mid-line, stays.
        if (suffix != std::string::npos && line.size() == suffix + 22 && line.back() == ')')
            line.erase(suffix);
        m_Events.push_back("L" + std::to_string(level) + " " + line);
    }

    Events& m_Events;
    CMGSessionFramework* m_Framework;
    CMGString<char> m_GID;
    int32_t m_Reason = REASON_MANUAL;
    bool m_BeginOwed = true;
    bool m_EndDue = false;
    bool m_TrafficSeen = false;
    std::vector<std::string> m_RawLog;
};

// The gateway framework as a global session reaches it: the session
// services go to a RecordingFramework, the global-session ones are recorded.
class RecordingGlobalFramework : public CMGGlobalSessionFramework {
public:
    explicit RecordingGlobalFramework(Events& events) : m_Events(events), m_Sessions(events) {}

    long GetChunkSize() override { return m_Sessions.GetChunkSize(); }
    CCryptableMG* GetSecurity() override { return m_Sessions.GetSecurity(); }
    CCompressable* GetCompression() override { return m_Sessions.GetCompression(); }
    CCompressable* GetNullCompression() override { return m_Sessions.GetNullCompression(); }
    DSRESULT GetRegisteredPlugIn(MGServiceID serviceId, CRefPtr<CMGPlugIn>& plugIn) override
    {
        return m_Sessions.GetRegisteredPlugIn(serviceId, plugIn);
    }
    void StatusesDelivered(const CMessage* msg) override { m_Sessions.StatusesDelivered(msg); }
    DSRESULT SendKeepAlive(CMGOwningGlobalSession* gs, CMGSession* session, MGServiceID serviceId) override
    {
        return m_Sessions.SendKeepAlive(gs, session, serviceId);
    }
    DSRESULT SendEndSession(CMGOwningGlobalSession* gs, CMGSession* session, MGServiceID serviceId) override
    {
        return m_Sessions.SendEndSession(gs, session, serviceId);
    }
    DSRESULT SendClearSession(const CMGString<char>* gid, MGServiceID serviceId, SessionID sessionId) override
    {
        return m_Sessions.SendClearSession(gid, serviceId, sessionId);
    }
    DSRESULT NotifyOutbound() override { return m_Sessions.NotifyOutbound(); }

    DSRESULT ReconnectOnError(CMGGlobalSession*, DSRESULT error, bool immediate) override
    {
        // A reconnect for error 5 reads "ReconnectOnError 5", with " now" added when it is to be
        // immediate.
        m_Events.push_back("ReconnectOnError " + std::to_string(error) + (immediate ? " now" : ""));
        return 0;
    }
    void AttachPendingStatuses(CMessage* msg) override
    {
        m_Events.push_back("AttachPendingStatuses " + std::to_string(msg->GetHeader()->m_SessionID));
    }
    void LogMessage(const CMessage* msg, const char* text) override
    {
        m_Events.push_back(std::string(text) + " " + std::to_string(msg->GetHeader()->m_SessionID));
    }
    DSRESULT ClearGlobalSession(CMGGlobalSession*) override
    {
        m_Events.push_back("ClearGlobalSession");
        return 0;
    }
    DSRESULT GlobalSessionEnded(CMGGlobalSession*, DSRETURN code) override
    {
        m_Events.push_back("GlobalSessionEnded " + std::to_string(code));
        return 0;
    }
    DSRESULT SendEndGlobalSession(CMGGlobalSession* gs) override
    {
        m_Events.push_back("SendEndGlobalSession");
        // Tells the global session that its end went out, so with a RecordingGlobalSession
        // ShouldSendEnd turns false from here on.
        gs->SetEndSent();
        return 0;
    }
    void FlushStatuses() override { m_Events.push_back("FlushStatuses"); }
    // Gives the same answer for every gid and leaves no event.
    bool HasPendingForGlobalSession(const CMGString<char>*) override { return m_Pending; }
    DSRESULT ReportGlobalSessionError(CMGGlobalSession*, DSRETURN code) override
    {
        m_Events.push_back("ReportGlobalSessionError " + std::to_string(code));
        return 0;
    }
    void LogGlobalSession(const char* text, int32_t level) override
    {
        std::string line = text;
        // Cuts from the global-session tag to the end of the line, whatever follows it. The
        // session tag is looked for afterwards, in what remains, so a line that carries both loses
        // both.
        const size_t suffix = line.rfind(" GlobalSession(");
        if (suffix != std::string::npos)
            line.erase(suffix);
        const size_t session = line.rfind(" SessionID(0x");
        if (session != std::string::npos)
            line.erase(session);
        m_Events.push_back("L" + std::to_string(level) + " " + line);
    }

    Events& m_Events;
    RecordingFramework m_Sessions;
    bool m_Pending = false;
};

// A session of service 0x0402, id 1, on a test clock, its queues set up,
// with every double in place and the log at level 2.
class SessionFixture : public LoggedTest {
protected:
    static const time_t kStart = 1700000000;

    void SetUp() override
    {
        LoggedTest::SetUp();
        CFWLogger::SetLoggingLevel(2);
        ASSERT_TRUE(MakeDaemonHome());
        PLATFORMTIME start = {static_cast<uint32_t>(kStart), 0};
        CPlatformClock::SetTestTime(start);
        // The wrapper must exist before NewSession runs, because that hands its pointer to the
        // session's constructor.
        m_Framework.m_PlugIn = new CMGPlugIn(&m_PlugIn);
        m_Session = NewSession(1);
        // Drops whatever building the session recorded, so a test's list starts with its own first
        // call.
        m_Events.clear();
    }
    // The session is let go first, while the framework, plug-in and clock it works with are still
    // in place; the shared states are deleted after that.
    void TearDown() override
    {
        m_Session = nullptr;
        m_Framework.m_PlugIn = nullptr;
        CPlatformClock::ClearTestTime();
        CMGSessionState::DeleteStates();
        LoggedTest::TearDown();
    }

    // Further sessions share the fixture's global session, framework and event list. A failing
    // Init marks the test as failed but still returns the session.
    CRefPtr<CMGSession> NewSession(SessionID id)
    {
        CRefPtr<CMGSession> session = new CMGSession(&m_GS, id, m_Framework.m_PlugIn.Get(), &m_Framework);
        EXPECT_EQ(session->Init(), 0);
        return session;
    }
    // The clock moves in milliseconds, so Advance(30) passes 30000.
    static void Advance(int64_t seconds) { CPlatformClock::AdvanceTestTime(seconds * 1000); }

    // One output stream with the bytes written and closed.
    DSRESULT WriteStream(const std::string& bytes, bool numbered, CommSvrCompression kind = 0)
    {
        CMGOutputStream* stream = nullptr;
        DSRESULT result = m_Session->StartOutputStream(stream, kind, numbered);
        if (result != 0)
            return result;
        result = stream->Write(bytes.data(), static_cast<long>(bytes.size()));
        // The stream is closed even after a failed write, so it does not stay open. The write's
        // error then wins over the result of closing.
        DSRESULT closed = m_Session->EndOutputStream(stream);
        return result != 0 ? result : closed;
    }
    // A received message with plain cargo, uncompressed unless said.
    DSRESULT Inbound(SequenceNum sequence, uint32_t flags, const std::string& text, int32_t compression = 0)
    {
        CMessageHeader* header = new CMessageHeader();
        header->m_Compression = compression;
        header->m_Sequence = sequence;
        header->m_SequenceFlags = flags;
        header->m_CargoSize = static_cast<uint32_t>(text.size());
        // Empty text gives a cargo with a null array and a cargo size of 0, not an array of length
        // zero.
        CByteArray* bytes =
            text.empty() ? nullptr : new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                                                    static_cast<long>(text.size()), true);
        CMessageCargo* cargo = new CMessageCargo(bytes);
        CMessage* msg = new CMessage(header, cargo);
        DSRESULT result = m_Session->ReceiveMSG(msg);
        delete msg;  // left over only when the state did not take it
        return result;
    }
    CMessage* OutboundAt(uint32_t index)
    {
        CMessage* msg = nullptr;
        EXPECT_EQ(m_Session->GetStore().GetOutbound()->GetAt(index, &msg, true), 0);
        return msg;
    }
    uint32_t OutboundCount() { return m_Session->GetStore().GetOutbound()->GetCount(); }
    uint32_t InboundCount() { return m_Session->GetStore().GetInbound()->GetCount(); }
    CMGSessionState::MGSessionState State() { return m_Session->GetState()->GetState(); }

    // Declared first because the doubles below bind references to it. Members are destroyed in
    // reverse order, so the list goes last and m_Session first.
    Events m_Events;
    RecordingPlugIn m_PlugIn{m_Events};
    RecordingFramework m_Framework{m_Events};
    RecordingGlobalSession m_GS{m_Events, &m_Framework};
    CRefPtr<CMGSession> m_Session;
};

#endif
