#ifndef CORVANE_TESTS_SUPPORT_LOOPBACKGATEWAY_H
#define CORVANE_TESTS_SUPPORT_LOOPBACKGATEWAY_H

#include <glib.h>
#include <gtest/gtest.h>

#include "MobileGateway.h"
#include "PlatformClock.h"
#include "PlatformDataConnection.h"
#include "QXMEvent.h"
#include "QXMPlatformProcess.h"
#include "ThreadPool.h"
#include "Time.h"
#include "Transport.h"

// The daemon's gateway brought up in-process over a loopback data connection,
// for tests that sign on at the gateway simulator through the real IP pipe.
// Call with ASSERT_NO_FATAL_FAILURE.
inline void StartLoopbackGateway()
{
    ASSERT_EQ(CTransport::Initialize(), 0);
    CPlatformDataConnection::ClearConnections();
    CPlatformDataConnection::ConnectionOpened("lo", "WLAN");
    ASSERT_EQ(CTime::CreateInstance(), 0);
    ASSERT_EQ(CQXMSingleThreadPool::Create(), 0);
    ASSERT_EQ(CMobileGateway::Start(), 0);
}

// Takes down what StartLoopbackGateway set up (whatever part of it came up),
// after the test has unregistered its frameworks.
inline void StopLoopbackGateway()
{
    // A global session a failed test left behind still has its alarm: it
    // goes with the time service while its states are still there.
    CTime::DestroyInstance();
    CMobileGateway::Stop();
    CPlatformClock::ClearTestTime();
    CTransport::Terminate();
    CQXMPlatformProcess::SetWorker(nullptr);
    CQXMProcess::DeleteThreadPool();
    CPlatformDataConnection::ClearConnections();
    CQXMEvent::TakeNeedsProcessing();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

#endif
