/*
 * Lets a test drive a pipe without a network. Once FakeConnection::Make is installed as the pipe's
 * factory, the pipe's calls take their answers from FakeWire and leave lines in its log, which the
 * test then compares. FakeWire is static and the fixture resets it in SetUp, so a test sets its
 * answers after that. The fixture creates a PipeRecorder but does not attach it; a test that wants
 * the notifications adds it as an observer.
 */
#ifndef CORVANE_TESTS_TRANSPORT_PIPETESTSUPPORT_H
#define CORVANE_TESTS_TRANSPORT_PIPETESTSUPPORT_H

// A running transport with a known data link, observers that keep what a
// pipe told them, and an in-memory connection a pipe can be given.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConnectionNotifications.h"
#include "Pipe.h"
#include "PlatformDataConnection.h"
#include "QXMEvent.h"
#include "QXMPlatformProcess.h"
#include "TestSettings.h"
#include "Transport.h"

// Keeps the pipe's notifications; answers a request for a data connection
// with m_Offer and runs m_OnRequest inside it.
class PipeRecorder : public CObserver {
public:
    // The data is kept as it came, for a disconnection the address of a record. The reason is
    // copied out during the notification, so tests need not follow that address later.
    struct Event {
        uint32_t state;
        unsigned long data;
        DSRESULT reason;  // of a disconnection, else 0
    };

    void Update(CObservable*, unsigned long param, observer_identity type, unsigned long data) override
    {
        EXPECT_EQ(type, OBSERVER_PIPE);
        Event event = {static_cast<uint32_t>(param), data, 0};
        if (param == PIPE_DISCONNECTED && data)
            event.reason = NotificationRecordOf<CDisconnectRecord>(data)->m_Reason;
        // Here data is the address of the byte that takes the answer. The offer is written before
        // m_OnRequest runs, so changing m_Offer there affects the next request only. The event is
        // added last: notifications raised inside the callback come before it in m_Events.
        if (param == PIPE_REQUEST_DATACONNECTION) {
            *reinterpret_cast<uint8_t*>(data) = m_Offer;
            if (m_OnRequest)
                m_OnRequest();
        }
        m_Events.push_back(event);
    }

    int Count(uint32_t state) const
    {
        int n = 0;
        for (const Event& e : m_Events)
            n += e.state == state;
        return n;
    }
    // The newest event of that state, or null. It points into m_Events, so the next notification
    // may invalidate it.
    const Event* Last(uint32_t state) const
    {
        for (auto it = m_Events.rbegin(); it != m_Events.rend(); ++it)
            if (it->state == state)
                return &*it;
        return nullptr;
    }

    uint8_t m_Offer = 0;
    std::function<void()> m_OnRequest;
    std::vector<Event> m_Events;
};

// What the in-memory connections did and will answer, shared by all of them.
struct FakeWire {
    static DSRESULT s_ConnectResult;
    // The results of the next connects, in turn, before s_ConnectResult.
    static std::vector<DSRESULT> s_ConnectResults;
    // Counts calls of Connect, failed ones included, not objects made.
    static int s_Made;
    // -2: no length given; else the length the connection announces.
    static int32_t s_ContentLength;
    // Bytes the peer has sent; successful reads take them from the front.
    static std::string s_Incoming;
    static std::vector<std::string> s_Log;
    static DSRESULT s_WriteResult;

    // A field added above needs a line here, or its value carries over into the next test.
    static void Reset()
    {
        s_ConnectResult = 0;
        s_ConnectResults.clear();
        s_Made = 0;
        s_ContentLength = -2;
        s_Incoming.clear();
        s_Log.clear();
        s_WriteResult = 0;
    }
};

class FakeConnection : public CConnection {
public:
    DSRESULT Connect(CConnectionSettings&) override
    {
        ++FakeWire::s_Made;
        FakeWire::s_Log.push_back("connect");
        DSRESULT result = FakeWire::s_ConnectResult;
        // Queued results go first: with one error queued and s_ConnectResult 0, the first connect
        // fails and the second succeeds. A failed connect notifies no one.
        if (!FakeWire::s_ConnectResults.empty()) {
            result = FakeWire::s_ConnectResults.front();
            FakeWire::s_ConnectResults.erase(FakeWire::s_ConnectResults.begin());
        }
        if (result != 0)
            return result;
        m_Connected = true;
        NotifyConnected();
        return 0;
    }
    DSRESULT Disconnect() override
    {
        if (m_Connected) {
            // Cleared before the notification, so a Disconnect called from inside it does not
            // notify again.
            m_Connected = false;
            NotifyDisconnected(0);
        }
        return 0;
    }
    using CConnection::Write;
    DSRESULT Write(CConnectionSettings&, const unsigned char* buffer, uint32_t length) override
    {
        FakeWire::s_Log.push_back("write " + std::string(reinterpret_cast<const char*>(buffer), length));
        return FakeWire::s_WriteResult;
    }
    DSRESULT Read(CConnectionSettings&, unsigned char* buffer, uint32_t length) override
    {
        FakeWire::s_Log.push_back("read " + std::to_string(length));
        // All or nothing: with 3 bytes waiting, a read of 4 fails and leaves the 3 in place.
        if (FakeWire::s_Incoming.size() < length)
            return SOCKET_SERVERCLOSED;
        FakeWire::s_Incoming.copy(reinterpret_cast<char*>(buffer), length);
        FakeWire::s_Incoming.erase(0, length);
        return 0;
    }
    DSRESULT BeginWrite(CConnectionSettings& settings, uint32_t total) override
    {
        FakeWire::s_Log.push_back("begin write " + std::to_string(total));
        return CConnection::BeginWrite(settings, total);
    }
    DSRESULT EndWrite(CConnectionSettings& settings) override
    {
        FakeWire::s_Log.push_back("end write");
        return CConnection::EndWrite(settings);
    }
    DSRESULT BeginRead(CConnectionSettings& settings) override
    {
        FakeWire::s_Log.push_back("begin read");
        return CConnection::BeginRead(settings);
    }
    DSRESULT EndRead(CConnectionSettings& settings) override
    {
        FakeWire::s_Log.push_back("end read");
        return CConnection::EndRead(settings);
    }
    DSRESULT GetContentLength(uint32_t, uint32_t& length) override
    {
        // Returning 0 leaves length untouched; 1 means it was set. A negative length goes through
        // the cast, -1 as 0xFFFFFFFF.
        if (FakeWire::s_ContentLength == -2)
            return 0;
        length = static_cast<uint32_t>(FakeWire::s_ContentLength);
        return 1;
    }

    static CConnection* Make(PipeConnectionKind) { return new FakeConnection(); }

private:
    bool m_Connected = false;
};

// The transport up, one data link known, pipes opened by URL.
class TransportFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CTransport::Initialize(), 0);
        CPlatformDataConnection::ClearConnections();
        CPlatformDataConnection::ConnectionOpened("lo", "WLAN");
        FakeWire::Reset();
        m_Recorder = new PipeRecorder();
    }
    // The factory, the worker and the links are static state that would otherwise reach the next
    // test.
    void TearDown() override
    {
        CTransport::Terminate();
        CPlatformDataConnection::ClearConnections();
        CPipe::SetConnectionFactory(nullptr);
        CQXMPlatformProcess::SetWorker(nullptr);
        CQXMEvent::TakeNeedsProcessing();
    }

    // Opens the pipe of the URL with short time-outs; its destination.
    CMGString<char> Open(const std::string& url)
    {
        CMGString<char> text(url.c_str());
        m_Server.SetSetting(0x22000001, &text);
        m_System.SetSetting(0x1000001, 5u);
        m_System.SetSetting(0x1000002, 5u);
        m_System.SetSetting(0x1000003, 5u);
        // EXPECT, since ASSERT cannot be used in a function that returns a value. The pipe is
        // opened but not connected.
        EXPECT_EQ(CTransport::OpenPipe(&m_Server, &m_System), 0);
        return text;
    }

    // The registered pipe, held by the caller.
    CRefPtr<CPipe> PipeOf(const CMGString<char>& destination)
    {
        // FindPipe's reference is given back only after held has its own, so the pipe cannot go in
        // between. An unknown destination gives an empty pointer.
        CPipe* pipe = CTransport::FindPipe(destination);
        CRefPtr<CPipe> held(pipe);
        if (pipe)
            ReleaseReference(pipe);
        return held;
    }

    // Shared by all pipes of a test: another Open overwrites the URL here.
    CTestSettings m_Server;
    CTestSettings m_System;
    CRefPtr<PipeRecorder> m_Recorder;
};

#endif
