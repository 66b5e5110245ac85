#ifndef CORVANE_TESTS_TRANSPORT_LOOPBACKPEER_H
#define CORVANE_TESTS_TRANSPORT_LOOPBACKPEER_H

// Real servers on 127.0.0.1 for the transport tests, and connection settings
// that lead to them through the code's own URL parsing and name look-up.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "ConnectionSettings.h"
#include "PeerProcess.h"
#include "TestSettings.h"

// Starts tests/client_common/Transport/loopback_peer.py in a mode; the port
// it listens on, 0 when it did not come up.
inline int StartLoopbackPeer(PeerProcess& peer, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {CORVANE_PYTHON, CORVANE_LOOPBACK_PEER};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!peer.Start(argv))
        return 0;
    const std::string& line = peer.ReadyLine();
    if (line.compare(0, 6, "READY ") != 0)
        return 0;
    return atoi(line.c_str() + 6);
}

// Settings of a pipe whose server URL is given; time-outs in seconds, by
// default long enough for a peer however slow the machine (a test of a
// time-out gives its own and drives the test clock).
constexpr uint32_t kPeerWaitSeconds = kOutcomeDeadlineMs / 1000;
class LoopbackSettings {
public:
    explicit LoopbackSettings(const std::string& url, uint32_t connectTimeout = kPeerWaitSeconds,
                              uint32_t readTimeout = kPeerWaitSeconds, uint32_t writeTimeout = kPeerWaitSeconds)
        : m_StopFlag(0), m_StopCode(0), m_Settings(&m_StopFlag, &m_StopCode)
    {
        CMGString<char> text(url.c_str());
        m_Server.SetSetting(0x22000001, &text);
        m_System.SetSetting(0x1000001, connectTimeout);
        m_System.SetSetting(0x1000002, readTimeout);
        m_System.SetSetting(0x1000003, writeTimeout);
    }

    DSRESULT Initialize() { return m_Settings.Initialize(&m_Server, &m_System); }
    // Initialised and resolved; fails the test otherwise.
    CConnectionSettings& Ready()
    {
        EXPECT_EQ(Initialize(), 0);
        EXPECT_EQ(m_Settings.ResolveAddresses(), 0);
        return m_Settings;
    }
    void Stop(DSRESULT code)
    {
        m_StopFlag = 1;
        m_StopCode = code;
    }

    uint8_t m_StopFlag;
    DSRESULT m_StopCode;
    CTestSettings m_Server;
    CTestSettings m_System;
    CConnectionSettings m_Settings;
};

inline std::string TcpURL(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

#endif
