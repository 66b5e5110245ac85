#ifndef CORVANE_PLATFORM_PLATFORMDATACONNECTION_H
#define CORVANE_PLATFORM_PLATFORMDATACONNECTION_H

#include "DataConnection.h"
#include "String.h"
#include "Vector.h"

// This platform's data connection. The platform brings links up and down by
// itself; the connectivity daemon's status signals, passed on by the D-Bus
// service, tell which links exist. That knowledge is shared by every
// instance: the first known link is the current one, and every instance
// hears when it opens, closes or is replaced.
class CPlatformDataConnection : public CDataConnection {
public:
    // Most links followed at once; a further name is ignored.
    static constexpr uint32_t kMaxConnections = 64;

    struct IDCInfo {
        CMGString<char> m_Name;
        CMGString<char> m_BearerType;
    };

    CPlatformDataConnection();
    ~CPlatformDataConnection() override;

    // 309 without a known link; otherwise announces the current link to
    // every instance and answers 0.
    DSRESULT Open(CMGLock* lock, const bool* stopFlag, const DSRESULT* stopCode) override;
    // The platform owns the link: nothing is closed or brought up.
    DSRESULT Close(bool) override { return 0; }
    DSRESULT TurnOn() override { return 0; }

    static void ConnectionOpened(const char* name, const char* bearerType);
    static void ConnectionClosed(const char* name);
    // The bearer class of the current link, -1 without one.
    static int32_t GetCurrentBearer();
    // 1024 for "GPRS", 512 for another non-empty type, else -1.
    static int32_t BearerClass(const char* bearerType);
    static void AnnounceConnection();

    static uint32_t GetConnectionCount() { return m_DataConnections.GetCount(); }
    // Forgets every link (the daemon's stop, and tests).
    static void ClearConnections();

    static CVector<CPlatformDataConnection*> m_PDCInstances;
    static CVector<IDCInfo> m_DataConnections;

private:
    static int FindConnection(const char* name);
};

#endif
