/*
 * Stands between sessions and a plug-in so that no exception from the plug-in reaches the caller.
 * Each call runs inside a try block; a throw is turned into the result that fits the operation: an
 * error code, false, or just a log line. The session operations use m_PlugIn unchecked and so need
 * a wrapper built on a real plug-in; only the destructor and GetServiceID allow for null.
 */
#include "MGPlugIn.h"

#include <stdio.h>

#include <exception>

#include "FWLogger.h"

// Runs a call into the plug-in; an exception is logged, and `failed` runs.
#define CORVANE_GUARDED(operation, call, failed)          \
    try {                                                 \
        call;                                             \
    } catch (const std::exception& e) {                   \
        LogThrow(operation, e.what());                    \
        failed;                                           \
    } catch (...) {                                       \
        LogThrow(operation, "not a standard exception");  \
        failed;                                           \
    }

CMGPlugIn::CMGPlugIn(CFWPlugInInterface* plugIn) : m_PlugIn(plugIn)
{
}

CMGPlugIn::~CMGPlugIn()
{
    // An exception leaving a destructor would end the process, so Detach is guarded too.
    if (m_PlugIn != nullptr)
        CORVANE_GUARDED("Detach", m_PlugIn->Detach(), (void)0);
}

void CMGPlugIn::LogThrow(const char* operation, const char* what)
{
    char text[256];
    // snprintf cuts a long exception text to fit the 256 bytes, terminator included.
    snprintf(text, sizeof text, "MGPlugIn service 0x%04X: %s threw: %s",
             static_cast<unsigned>(GetServiceID()), operation, what != nullptr ? what : "");
    CFWLogger::Log(text, 0);
}

MGServiceID CMGPlugIn::GetServiceID()
{
    MGServiceID id = kNoServiceID;
    if (m_PlugIn != nullptr) {
        // Not done with CORVANE_GUARDED: LogThrow asks for the service id, so logging a throw from
        // here would call back into this method without end.
        try {
            id = m_PlugIn->GetServiceID();
        } catch (...) {
            id = kNoServiceID;
        }
    }
    return id;
}

DSRETURN CMGPlugIn::StartSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session)
{
    DSRETURN result = 0;
    CORVANE_GUARDED("StartSession", result = m_PlugIn->StartSession(globalSession, session),
                    result = SYSTEM_ERROR);
    return result;
}

void CMGPlugIn::EndSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                           DSRETURN reason)
{
    // The two calls are guarded apart, so a throw from SessionError does not keep SessionEnded
    // from the plug-in.
    if (reason != 0)
        CORVANE_GUARDED("SessionError", m_PlugIn->SessionError(globalSession, session, reason),
                        (void)0);
    CORVANE_GUARDED("SessionEnded", m_PlugIn->SessionEnded(globalSession, session), (void)0);
}

DSRESULT CMGPlugIn::Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                            CMGInputStream* stream, bool flag)
{
    DSRESULT result = 0;
    // A flag of its own is needed because result still holds 0 after a throw and would pass for
    // success.
    bool threw = false;
    CORVANE_GUARDED("Receive", result = m_PlugIn->Receive(globalSession, session, stream, flag),
                    threw = true);
    if (!threw)
        return result;
    if (stream != nullptr)
        stream->Drain();
    return DSREPORT("client_common/MobileGateway/Framework/MGPlugIn", __LINE__, MESSAGE_PARSEFAILED);
}

void CMGPlugIn::OutboundMessage(SessionID sessionId, int32_t value)
{
    CORVANE_GUARDED("OutboundMessage", m_PlugIn->OutboundMessage(sessionId, value), (void)0);
}

bool CMGPlugIn::ReadyToReceive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session)
{
    // After a throw the session takes the plug-in as not ready and leaves the stream queued.
    bool ready = false;
    CORVANE_GUARDED("ReadyToReceive", ready = m_PlugIn->ReadyToReceive(globalSession, session),
                    ready = false);
    return ready;
}
