#ifndef CORVANE_FRAMEWORK_FWGLOBALSESSIONINFO_H
#define CORVANE_FRAMEWORK_FWGLOBALSESSIONINFO_H

#include <stdint.h>
#include <time.h>

#include <string>

#include "Results.h"

class CCommonFramework;
class CMGGlobalSessionCoupler;

// One sync as the common framework runs it: the gateway global session that
// carries it, the request's flags and folder, and how far the plug-ins have
// got with it.
class CFWGlobalSessionInfo {
public:
    static constexpr uint32_t kDirectPushFlag = 0x2000;
    static constexpr uint32_t kOnlineServicesFlag = 0x2000000;
    static constexpr uint32_t kPushFlags = 0xC000C00;
    // Ignored when two requests are compared.
    static constexpr uint32_t kMatchIgnoredFlag = 0x20;

    // The session must not be null; a null folder is "all folders".
    CFWGlobalSessionInfo(CMGGlobalSessionCoupler* globalSession, uint32_t flags, const char* folder);
    CFWGlobalSessionInfo(const CFWGlobalSessionInfo&) = delete;
    CFWGlobalSessionInfo& operator=(const CFWGlobalSessionInfo&) = delete;

    // Takes the session's name; unless the record is a direct push or the
    // online-services sync it is ready for servicing at once.
    DSRESULT Initialize(CCommonFramework& framework);

    // Same request: the flags equal but for 0x20, and the same folder (no
    // folder matches only a record without one or with an empty one).
    bool Matches(uint32_t flags, const char* folder) const;

    CMGGlobalSessionCoupler* GetGlobalSession() const { return m_GlobalSession; }
    // Gives the gateway session back; the record then waits to be ended.
    CMGGlobalSessionCoupler* DetachSession();

    uint32_t GetSyncFlags() const { return m_SyncFlags; }
    // Null when the request named no folder.
    const char* GetFolder() const { return m_HasFolder ? m_Folder.c_str() : nullptr; }
    const std::string& GetName() const { return m_Name; }
    // The C tokens' values of the folder text (a command line), joined.
    bool HasCoreCommand() const { return m_HasCoreCommand; }
    const std::string& GetCoreCommand() const { return m_CoreCommand; }

    bool IsDirectPush() const { return (m_SyncFlags & kDirectPushFlag) != 0; }
    bool IsOnlineServicesSync() const { return (m_SyncFlags & kOnlineServicesFlag) != 0; }
    bool IsPushSync() const { return (m_SyncFlags & (kPushFlags | kDirectPushFlag)) != 0; }

    bool IsServiced() const { return m_Serviced; }
    void SetServiced() { m_Serviced = true; }
    bool NeedsInitialStep() const { return m_NeedsInitialStep; }
    void ClearInitialStep() { m_NeedsInitialStep = false; }
    // -1 before the first plug-in.
    int32_t GetServicingIndex() const { return m_ServicingIndex; }
    // The next plug-in starts now.
    int32_t AdvanceServicingIndex();

    // The first non-zero code stays.
    void SetError(DSRESULT code);
    DSRESULT GetError() const { return m_Error; }

    time_t Age() const;
    // 0 before the first plug-in.
    time_t ServiceTime() const;

private:
    CMGGlobalSessionCoupler* m_GlobalSession;
    uint32_t m_SyncFlags;
    std::string m_Folder;
    bool m_HasFolder;
    // Before the flag: the parse that sets the flag fills it.
    std::string m_CoreCommand;
    bool m_HasCoreCommand;
    std::string m_Name;
    bool m_Serviced;
    int32_t m_ServicingIndex;
    bool m_NeedsInitialStep;
    DSRESULT m_Error;
    time_t m_ServiceStart;
    time_t m_Created;
};

#endif
