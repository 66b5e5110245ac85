/*
 * Records one running sync: the gateway session that carries it, the request it answers and how
 * far servicing has come. The constructor also parses the folder text as a command line;
 * Initialize then reads the session's name, so it must run before DetachSession gives the session
 * away. After that, callers advance the servicing index and report errors into the record.
 */
#include "FWGlobalSessionInfo.h"

#include "Assert.h"
#include "MGGlobalSessionCoupler.h"
#include "PlatformClock.h"
#include "PushProcessor.h"
#include "StringPtr.h"

CFWGlobalSessionInfo::CFWGlobalSessionInfo(CMGGlobalSessionCoupler* globalSession, uint32_t flags,
                                           const char* folder)
    : m_GlobalSession(globalSession),
      m_SyncFlags(flags),
      m_Folder(folder ? folder : ""),
      m_HasFolder(folder != nullptr),
      m_HasCoreCommand(CPushProcessor::ParseCoreCommandLine(folder, m_CoreCommand)),
      m_Serviced(false),
      m_ServicingIndex(-1),
      m_NeedsInitialStep(true),
      m_Error(0),
      m_ServiceStart(0),
      m_Created(CPlatformClock::Time())
{
    CORVANE_CHECK(globalSession != nullptr);
}

DSRESULT CFWGlobalSessionInfo::Initialize(CCommonFramework&)
{
    CORVANE_CHECK(m_GlobalSession != nullptr);
    const CMGString<char>* name = m_GlobalSession->GetGlobalSessionID();
    if (name) {
        CMGStringPtr<char> text(*name);
        if (text.GetPointer())
            m_Name.assign(text.GetPointer(), static_cast<size_t>(text.GetLength()));
    }
    if (!IsDirectPush() && !IsOnlineServicesSync())
        m_Serviced = true;
    return 0;
}

bool CFWGlobalSessionInfo::Matches(uint32_t flags, const char* folder) const
{
    // Bit 0x20 is masked on both sides, so a request with 0x22 matches a record with 0x2.
    if ((flags & ~kMatchIgnoredFlag) != (m_SyncFlags & ~kMatchIgnoredFlag))
        return false;
    if (folder)
        return m_HasFolder && m_Folder == folder;
    return m_Folder.empty();
}

CMGGlobalSessionCoupler* CFWGlobalSessionInfo::DetachSession()
{
    CMGGlobalSessionCoupler* session = m_GlobalSession;
    m_GlobalSession = nullptr;
    return session;
}

int32_t CFWGlobalSessionInfo::AdvanceServicingIndex()
{
    m_ServiceStart = CPlatformClock::Time();
    // Starts from -1, so the first call answers 0.
    return ++m_ServicingIndex;
}

void CFWGlobalSessionInfo::SetError(DSRESULT code)
{
    if (code != 0 && m_Error == 0)
        m_Error = code;
}

time_t CFWGlobalSessionInfo::Age() const
{
    return CPlatformClock::Time() - m_Created;
}

time_t CFWGlobalSessionInfo::ServiceTime() const
{
    // Before the first plug-in m_ServiceStart is still 0, and the subtraction would answer the
    // whole clock value.
    return m_ServicingIndex < 0 ? 0 : CPlatformClock::Time() - m_ServiceStart;
}
