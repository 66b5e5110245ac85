#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESPLUGIN_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESPLUGIN_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "Assert.h"
#include "ByteArray.h"
#include "ByteArrayOutputStream.h"
#include "FWPlugInInterface.h"
#include "InputStream.h"
#include "OnlineServicesOwner.h"
#include "QXMEvent.h"

class COnlineServicesPlugin;

// A check of this layer that the gateway's or the setup wizard's timing can
// reach: it is logged and answered with the given code, in every build.
#define ONLINESERVICES_PROGRAMMING_ERROR(file, line, code) DSReport((file), (line), "programming error", (code))

// One application's request/reply on the gateway: it sends a document on a
// session of the online-services global session and waits, running the
// daemon's work steps, until the reply arrives, the session ends or time
// runs out.
class COnlineServicesContext {
public:
    // How long a request waits for its reply.
    static constexpr uint32_t kReplySeconds = 250;
    // Longest reply kept; a longer one counts as none.
    static constexpr long kMaxReply = 1024 * 1024;
    // Tests shorten the wait.
    static uint32_t m_ReplySeconds;

    explicit COnlineServicesContext(int id) : m_ID(id) {}
    COnlineServicesContext(const COnlineServicesContext&) = delete;
    COnlineServicesContext& operator=(const COnlineServicesContext&) = delete;
    ~COnlineServicesContext() { delete m_Reply; }

    int GetID() const { return m_ID; }
    int GetMode() const { return m_Mode; }
    void SetMode(int mode) { m_Mode = mode; }
    COnlineServicesSessionRecord* GetRecord() const { return m_Record; }
    void DropRecord() { m_Record = nullptr; }
    CMGSessionCoupler* GetSession() const { return m_Session; }
    void DropSession() { m_Session = nullptr; }
    // A live global session record, and its global session.
    CMGGlobalSessionCoupler* GetGlobalSession() const;

    DSRESULT WriteToServer(COnlineServicesPlugin& plugin, const CByteArray& bytes);
    // A new stream over the reply (the caller deletes it), or the global
    // session's error, else ONDEVICESETUP_NOREPLY.
    DSRESULT WaitForReply(CInputStream*& in);
    DSRESULT SessionData(CMGInputStream* stream);
    void SessionEnded(CMGSessionCoupler* session);
    void Wake();

private:
    void Signal();

    int m_ID;
    int m_Mode = 1;
    CByteArray* m_Reply = nullptr;
    COnlineServicesSessionRecord* m_Record = nullptr;
    CMGSessionCoupler* m_Session = nullptr;
    CQXMEvent m_Event;
    bool m_Waiting = false;
    // The last reply went past kMaxReply and was dropped.
    bool m_TooLong = false;
};

// The gateway service plug-in of one on-device setup service; everything
// goes to the online-services plug-in.
class COnlineServicesStandInPlugin : public CFWPlugInInterface {
public:
    static constexpr MGServiceID kNormalService = 5141;
    static constexpr MGServiceID kRestrictedService = 6165;

    COnlineServicesStandInPlugin(MGServiceID service, COnlineServicesPlugin& plugin)
        : m_Service(service), m_PlugIn(plugin)
    {
    }

    MGServiceID GetServiceID() override { return m_Service; }
    void SetMGPlugInCoupler(CMGPlugInCoupler*) override {}
    DSRETURN StartSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;
    void SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;
    DSRESULT Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session, CMGInputStream* stream,
                     bool flag) override;
    DSRESULT SessionError(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                          DSRETURN reason) override;
    void Detach() override;

private:
    MGServiceID m_Service;
    COnlineServicesPlugin& m_PlugIn;
};

// The daemon's side of the two on-device setup services: the request
// contexts of the applications, one per application, in creation order.
class COnlineServicesPlugin : public CFWPlugInInterface {
public:
    static COnlineServicesPlugin* m_This;

    explicit COnlineServicesPlugin(COnlineServicesOwner& owner);
    ~COnlineServicesPlugin() override;

    MGServiceID GetServiceID() override { return 0xFFFF; }
    void SetMGPlugInCoupler(CMGPlugInCoupler*) override;
    // The services answer only requests the device starts: a session the
    // gateway starts is refused and nothing of it is kept.
    DSRETURN StartSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;
    void SessionEnded(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) override;
    DSRESULT Receive(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session, CMGInputStream* stream,
                     bool flag) override;
    DSRESULT SessionError(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session,
                          DSRETURN reason) override;

    COnlineServicesOwner& GetOwner() { return m_Owner; }
    CFWPlugInInterface& GetServicePlugIn(int mode) { return mode == 2 ? m_Restricted : m_Normal; }

    COnlineServicesContext* FindContext(int id) const;
    void AddContext(int id);
    void RemoveContext(int id);
    DSRESULT OpenContext(int id, int mode);
    DSRESULT CloseContext(int id, DSRESULT code);
    COnlineServicesContext* ContextOfSession(CMGGlobalSessionCoupler* globalSession, CMGSessionCoupler* session) const;
    // The online-services global session ended.
    void EndSync(COnlineServicesSessionRecord* record);
    uint32_t GetContextCount() const { return static_cast<uint32_t>(m_Contexts.size()); }
    // Wakes every waiting context.
    void WakeAll();

private:
    COnlineServicesOwner& m_Owner;
    COnlineServicesStandInPlugin m_Normal;
    COnlineServicesStandInPlugin m_Restricted;
    std::vector<std::unique_ptr<COnlineServicesContext>> m_Contexts;
};

// The exchange's handle on its context; every operation goes to the plug-in
// with the application's id.
class COnlineServicesMGAppInterface {
public:
    virtual ~COnlineServicesMGAppInterface() {}
    virtual bool IsBusy() { return false; }
    virtual void Reserved1() {}
    virtual DSRESULT Finish(CByteArray* bytes) = 0;
    virtual DSRESULT CreateOutput(CByteArrayOutputStream*& out) = 0;
    virtual DSRESULT Send(CByteArrayOutputStream*& stream, int parameter) = 0;
    virtual DSRESULT Read(CInputStream*& in) = 0;
    virtual void ReleaseInput(CInputStream*& in) = 0;
    virtual void SetCredentials(const char* credentials) = 0;
    virtual void Reserved2() {}
    virtual DSRESULT Open(int route) = 0;
    virtual void Cancel() = 0;
    virtual DSRESULT Close() = 0;
};

class COnlineServicesMGApp : public COnlineServicesMGAppInterface {
public:
    static int m_NextID;

    COnlineServicesMGApp();
    ~COnlineServicesMGApp() override;
    COnlineServicesMGApp(const COnlineServicesMGApp&) = delete;
    COnlineServicesMGApp& operator=(const COnlineServicesMGApp&) = delete;

    int GetID() const { return m_ID; }

    DSRESULT Finish(CByteArray* bytes) override;
    DSRESULT CreateOutput(CByteArrayOutputStream*& out) override;
    DSRESULT Send(CByteArrayOutputStream*& stream, int parameter) override;
    DSRESULT Read(CInputStream*& in) override;
    void ReleaseInput(CInputStream*& in) override;
    void SetCredentials(const char* credentials) override;
    DSRESULT Open(int route) override;
    void Cancel() override;
    DSRESULT Close() override;

private:
    COnlineServicesContext* Context() const;

    COnlineServicesPlugin* m_PlugIn;
    int m_ID;
};

#endif
