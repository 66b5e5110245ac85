/*
 * Runs a real CMGFramework on the recording doubles and lets a test play the gateway, the pipe and
 * the clock. Inbound messages go from an Inbound through ServerBlock and Bytes into ReceiveMSG;
 * Pump draws outbound ones with RetrieveMSG and reports them as delivered. Results are read from
 * the shared event list and from the doubles. The maker functions carry no context, so the static
 * slots of FrameworkParts connect them to the running fixture, which means one live fixture at a
 * time. SetUp has to fill those slots, the clock, the states and the settings before it creates
 * the framework.
 */
#ifndef CORVANE_TESTS_MGFRAMEWORK_FRAMEWORKFIXTURE_H
#define CORVANE_TESTS_MGFRAMEWORK_FRAMEWORKFIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "FrameworkDoubles.h"
#include "IPPipe.h"
#include "MessageSystem.h"
#include "Time.h"

inline std::string Text(const CMGString<char>* s)
{
    // The return value is built from the buffer before b is destroyed, so the caller gets text of
    // its own.
    CStringBuffer<char> b;
    b.AppendString(s);
    return b.GetPointer();
}

// The pipe adapter and junction the framework makes come from here.
struct FrameworkParts {
    // Null until SetUp points it at the fixture's list. Both makers dereference it, so it must be
    // set before the framework is initialised. As a local static of an inline function it is one
    // object however many sources include this header.
    static Events*& EventList()
    {
        static Events* events = nullptr;
        return events;
    }
    static CRefPtr<TestPipeAdapter>& Pipe()
    {
        static CRefPtr<TestPipeAdapter> pipe;
        return pipe;
    }
    static CRefPtr<RecordingJunction>& Junction()
    {
        static CRefPtr<RecordingJunction> junction;
        return junction;
    }
    static CPipeAdapter* MakePipe(int type, CMGFramework&)
    {
        EventList()->push_back("MakePipe " + std::to_string(type));
        // The slot keeps the new pipe alive while the raw pointer is returned, and it is where
        // SetUp fetches the pipe for the test.
        Pipe() = new TestPipeAdapter(*EventList());
        return Pipe().Get();
    }
    static CMGJunctionLink* MakeJunction(CMGFramework& fw, CPipeAdapter&)
    {
        EventList()->push_back("MakeJunction");
        Junction() = new RecordingJunction(*EventList(), fw);
        return Junction().Get();
    }
};

// A gateway framework over the test pipe, on a test clock in UTC, with the
// plug-in of service 0x0402 registered and the log at level 2. Simultaneous
// global sessions are off unless a test turns them on before SetUp.
class FrameworkFixture : public LoggedTest {
protected:
    // Seconds since the Unix epoch; the value fits the uint32_t it is cast to in SetUp.
    static const time_t kStart = 1700000000;
    static constexpr MGServiceID kService = 0x0402;

    void SetUp() override
    {
        LoggedTest::SetUp();
        CFWLogger::SetLoggingLevel(2);
        ASSERT_TRUE(MakeDaemonHome());
        setenv("TZ", "UTC", 1);
        // The C library takes up the changed TZ here, so local time equals UTC on any machine.
        tzset();
        PLATFORMTIME start = {static_cast<uint32_t>(kStart), 0};
        CPlatformClock::SetTestTime(start);
        ASSERT_EQ(CTime::CreateInstance(), 0);
        CMGGlobalSessionState::CreateStates();
        FrameworkParts::EventList() = &m_Events;
        CMGFramework::SetPipeAdapterMaker(&FrameworkParts::MakePipe);
        // With m_RealJunction set no RecordingJunction is made, and FrameworkParts::Junction()
        // stays null.
        CMGFramework::SetJunctionMaker(m_RealJunction ? nullptr : &FrameworkParts::MakeJunction);
        m_FW.m_Settings.SetSetting(CMGFramework::kSimultaneousSetting, m_Simultaneous ? 1u : 0u);
        CMGString<char> url("http://127.0.0.1:1/gw");
        m_FW.m_Settings.SetSetting(CMGFramework::kURLSetting, &url);
        m_Framework = new CMGFramework(m_FW);
        ASSERT_EQ(m_Framework->Initialize(0), 0);
        m_Pipe = FrameworkParts::Pipe();
        ASSERT_EQ(m_Framework->RegisterPlugIn(m_PlugIn), 0);
        // Drops the lines of start-up and registration, such as "MakePipe", so a test sees just
        // what it caused itself.
        m_Events.clear();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when an ASSERT ended SetUp early, so the framework may
        // not exist. It is terminated and released before the clock and the state objects go,
        // which it may still use while it shuts down.
        if (m_Framework) {
            m_Framework->Terminate();
            m_Framework = nullptr;
        }
        m_Pipe = nullptr;
        // The static slots outlive the fixture, but the doubles in them refer to its m_Events, so
        // they are released here.
        FrameworkParts::Pipe() = nullptr;
        FrameworkParts::Junction() = nullptr;
        CMGFramework::SetPipeAdapterMaker(nullptr);
        CMGFramework::SetJunctionMaker(nullptr);
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
        CMGGlobalSessionState::DeleteStates();
        CMGSessionState::DeleteStates();
        LoggedTest::TearDown();
    }

    // ServerBlock writes a status's session, service and GID when they differ from the message
    // that carries it.
    struct InStatus {
        int32_t m_Type;
        std::string m_GID;
        MGServiceID m_Service;
        SessionID m_Session;
        SequenceNum m_Sequence;
        int32_t m_Offset;
    };
    // A message as the pipe hands it over: header block and cargo bytes.
    struct Inbound {
        std::string m_GID;
        uint32_t m_Flags = 0;
        MGServiceID m_Service = kService;
        SessionID m_Session = 2;
        SequenceNum m_Sequence = 0;
        std::string m_Cargo;
        bool m_System = false;
        int32_t m_ServerStatus = 0;
        std::vector<InStatus> m_Statuses;
        uint32_t m_CargoSize = 0;  // 0: the cargo's own length
        uint32_t m_CargoOffset = 0;
    };
    // The gateway's form of a message block: separate elements, each value
    // one OPAQUE token with decimal text or raw bytes.
    static void Element(std::string& out, int tag, const std::string& content)
    {
        // As in WBXML, bit 0x40 marks a tag that has content, and the closing 0x01 ends the
        // element.
        out += static_cast<char>(tag | 0x40);
        out += static_cast<char>(0xC3);
        std::string length;
        uint32_t n = static_cast<uint32_t>(content.size());
        // The length is written in groups of seven bits, highest first, with the top bit set on
        // every byte but the last. 5 becomes 05; 200 is 1 * 128 + 72 and becomes 81 48.
        length.insert(length.begin(), static_cast<char>(n & 0x7F));
        for (n >>= 7; n != 0; n >>= 7)
            length.insert(length.begin(), static_cast<char>(0x80 | (n & 0x7F)));
        out += length + content;
        out += static_cast<char>(0x01);
    }
    static void Element(std::string& out, int tag, int64_t value) { Element(out, tag, std::to_string(value)); }
    static std::string ServerBlock(const Inbound& in)
    {
        std::string out(1, static_cast<char>(16 | 0x40));
        Element(out, 33, "2");
        if (in.m_Service != kNoServiceID) {
            // The service goes out as two decimal values, high byte first: 0x0402 gives "4" and
            // "2".
            Element(out, 10, (in.m_Service >> 8) & 0xFF);
            Element(out, 11, in.m_Service & 0xFF);
        }
        if (in.m_Session != kUnspecifiedSessionID)
            Element(out, 12, in.m_Session);
        if (in.m_Sequence != -1)
            Element(out, 13, in.m_Sequence);
        // A numbered message carries its flags even when they are 0; without a sequence they are
        // written when nonzero.
        if (in.m_Sequence != -1 || in.m_Flags != 0)
            Element(out, 15, in.m_Flags);
        if (!in.m_GID.empty())
            Element(out, 51, in.m_GID);
        if (in.m_CargoOffset != 0)
            Element(out, 53, in.m_CargoOffset);
        if (in.m_ServerStatus != 0)
            Element(out, 37, in.m_ServerStatus);
        for (const InStatus& status : in.m_Statuses) {
            out += static_cast<char>(21 | 0x40);
            Element(out, 50, status.m_Type);
            if (status.m_Session != in.m_Session)
                Element(out, 12, status.m_Session);
            if (status.m_Service != in.m_Service) {
                Element(out, 10, (status.m_Service >> 8) & 0xFF);
                Element(out, 11, status.m_Service & 0xFF);
            }
            Element(out, 13, status.m_Sequence);
            if (status.m_Offset != 0)
                Element(out, 53, status.m_Offset);
            // An empty status GID inside a message that has one differs too, and is written as an
            // element of length 0.
            if (status.m_GID != in.m_GID)
                Element(out, 51, status.m_GID);
            out += static_cast<char>(0x01);
        }
        if (in.m_System)
            Element(out, 20, 1);
        out += static_cast<char>(0x01);
        return out;
    }
    // The caller owns the array. Deliver passes a temporary string, so the array must not depend
    // on text after the call.
    static CByteArray* Bytes(const std::string& text)
    {
        return new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                              static_cast<long>(text.size()), true);
    }
    DSRESULT Deliver(const Inbound& in)
    {
        std::unique_ptr<CByteArray> header(Bytes(ServerBlock(in)));
        // An empty cargo is passed as null, not as an array of no bytes. Both arrays are deleted
        // when Deliver returns.
        std::unique_ptr<CByteArray> cargo(in.m_Cargo.empty() ? nullptr : Bytes(in.m_Cargo));
        // A set m_CargoSize announces more than is handed over: 5 bytes with a size of 10 make a
        // first part, and a second part would use m_CargoOffset 5.
        const uint32_t total = in.m_CargoSize != 0 ? in.m_CargoSize : static_cast<uint32_t>(in.m_Cargo.size());
        return m_Framework->ReceiveMSG(*header, cargo.get(), static_cast<long>(total));
    }
    // Hands the pipe every message there is and reports each delivered;
    // the header blocks as sent.
    std::vector<std::string> Pump(int rounds = 16)
    {
        std::vector<std::string> sent;
        // The bound ends the loop even if the framework goes on offering messages.
        for (int i = 0; i < rounds; ++i) {
            CByteArray* header = nullptr;
            CByteArray* cargo = nullptr;
            unsigned long wait = 0;
            unsigned long handle = 0;
            DSRESULT result = m_Framework->RetrieveMSG(header, cargo, wait, handle);
            if (result != 0 || header == nullptr) {
                delete header;
                delete cargo;
                break;
            }
            sent.push_back(Plain(header));
            delete header;
            delete cargo;
            // The handle ties this report to the message just retrieved.
            m_Framework->RetrievedMSGStatus(handle, true);
        }
        return sent;
    }
    // A server-started global session with one server session of 0x0402.
    DSRESULT ServerStart(const std::string& gid, SessionID session = 2, SequenceNum sequence = 0)
    {
        Inbound in;
        in.m_Sequence = sequence;
        in.m_GID = gid;
        in.m_Session = session;
        // The stream begins and ends in this one message, so "hello" is complete on arrival, while
        // the session stays open.
        in.m_Flags = CMessageHeader::BEGIN_GLOBALSESSION | CMessageHeader::BEGIN_SESSION |
                     CMessageHeader::BEGIN_STREAM | CMessageHeader::END_STREAM | CMessageHeader::BEGIN_SUBSEQ |
                     CMessageHeader::END_SUBSEQ;
        in.m_Cargo = "hello";
        return Deliver(in);
    }
    void Timer(int id, uint32_t type = 0)
    {
        PLATFORMTIME due = {0, 0};
        CTimeData record = {&due, id};
        CTimeNotification notice = {&record, type};
        // Calls the framework as its time observer directly, without moving the clock or needing
        // an armed timer. The record lives on the stack and is valid during the call.
        m_Framework->Update(nullptr, 0, OBSERVER_TIME, reinterpret_cast<unsigned long>(&notice));
    }
    // Timer ids are narrowed to int8_t, so they must stay within -128 to 127.
    bool Armed(int id) { return CTime::GetInstance()->HasTimeObserver(m_Framework.Get(), static_cast<int8_t>(id)); }
    bool Has(const std::string& event) const
    {
        return std::find(m_Events.begin(), m_Events.end(), event) != m_Events.end();
    }
    int Count(const std::string& event) const
    {
        return static_cast<int>(std::count(m_Events.begin(), m_Events.end(), event));
    }
    bool HasPrefix(const std::string& prefix) const
    {
        // rfind with position 0 can match at the start of the line and nowhere else.
        for (const auto& event : m_Events)
            if (event.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    void ExpectBalanced() { EXPECT_EQ(m_Pipe->m_Connects, m_Pipe->m_Disconnects); }

    bool m_Simultaneous = false;
    bool m_RealJunction = false;
    // Declared before m_FW and m_PlugIn, which bind to it, so it is built before them and
    // destroyed after them.
    Events m_Events;
    RecordingFW m_FW{m_Events};
    RecordingPlugIn m_PlugIn{m_Events};
    CRefPtr<CMGFramework> m_Framework;
    CRefPtr<TestPipeAdapter> m_Pipe;
};

#endif
