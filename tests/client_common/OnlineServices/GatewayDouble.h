#ifndef CORVANE_TESTS_ONLINESERVICES_GATEWAYDOUBLE_H
#define CORVANE_TESTS_ONLINESERVICES_GATEWAYDOUBLE_H

// The gateway and the daemon framework as the online-services plug-in sees
// them: a global session whose sessions hand each request document to the
// gateway simulator's provisioning service (tools/gatewaysim, `provisioning
// answer`) and deliver its reply, in the ways a gateway may, from the work
// pump that the waiting request runs.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "MGGlobalSessionCoupler.h"
#include "MGSessionCoupler.h"
#include "OnlineServicesOwner.h"
#include "OnlineServicesPlugin.h"
#include "PlatformClock.h"
#include "QXMPlatformProcess.h"
#include "SetupText.h"

// The reply of the simulator's provisioning service; empty when it refused.
inline std::string AnswerWithSimulator(const std::string& document, const std::string& statePath)
{
    const char* root = getenv("CORVANED_ROOT");
    std::string path = std::string(root ? root : "/tmp") + "/ols-request-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return "";
    close(fd);
    std::ofstream(path, std::ios::binary) << document;
    std::string command = std::string(CORVANE_PYTHON) + " " CORVANE_GATEWAYSIM " provisioning answer";
    if (!statePath.empty())
        command += " --state " + statePath;
    command += " < " + path;
    std::string reply;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        int c;
        while ((c = fgetc(pipe)) != EOF)
            reply.push_back(static_cast<char>(c));
        if (pclose(pipe) != 0)
            reply.clear();
    }
    unlink(path.c_str());
    return reply;
}

class GatewayDouble;

class SessionDouble : public CMGSessionCoupler {
public:
    SessionDouble(GatewayDouble& gateway, SessionID id, CFWPlugInInterface* plugIn)
        : m_Gateway(gateway), m_ID(id), m_PlugIn(plugIn)
    {
    }
    DSRETURN StartOutputStream(CMGOutputStream*& stream, CommSvrCompression, bool) override
    {
        stream = new CByteVectorOutputStream();
        return 0;
    }
    DSRETURN EndOutputStream(CMGOutputStream*& stream) override;
    SessionID GetSessionID() override { return m_ID; }
    void SetTimeout(uint32_t) override {}
    void Touch() override {}
    void SetReceiveMode(int32_t) override {}
    void GetCapabilities(SessionCapabilities& capabilities) override { capabilities = 3; }
    DSRETURN GetReasonForEnd() override { return 0; }

    GatewayDouble& m_Gateway;
    SessionID m_ID;
    CFWPlugInInterface* m_PlugIn;
};

// How the gateway answers the next request.
enum class Delivery {
    Whole,           // the reply in one stream, from the work pump
    Immediately,     // the reply before the request starts waiting
    OneBytePieces,   // the reply from a stream that gives one byte per read
    Oversize,        // more than a reply may hold
    NotADocument,    // bytes that are no document
    EndWithoutData,  // the session errs and ends
    Nothing,         // no answer; the clock runs on
};

class GatewayDouble : public CMGGlobalSessionCoupler, public CProcessWorker {
public:
    explicit GatewayDouble(const std::string& statePath) : m_StatePath(statePath), m_GID("gs-1") {}

    DSRESULT StartSession(CFWPlugInInterface* plugIn, CMGSessionCoupler*& coupler) override
    {
        if (m_StartResult != 0)
            return m_StartResult;
        m_Sessions.emplace_back(new SessionDouble(*this, static_cast<SessionID>(m_Sessions.size() + 1), plugIn));
        m_Services.push_back(plugIn->GetServiceID());
        coupler = m_Sessions.back().get();
        return 0;
    }
    DSRESULT EndSession(CMGSessionCoupler*& coupler, CMGOutputStream**) override
    {
        coupler = nullptr;
        return 0;
    }
    DSRESULT ReleaseSession(CMGSessionCoupler*& coupler) override
    {
        ++m_Released;
        coupler = nullptr;
        return 0;
    }
    void SetTimeout(uint32_t) override {}
    void Touch() override {}
    const CMGString<char>* GetGlobalSessionID() override { return &m_GID; }

    // A document the device sent on a session.
    void Sent(SessionDouble& session, const std::string& document)
    {
        m_Documents.push_back(document);
        m_Pending = &session;
        if (m_Delivery == Delivery::Immediately)
            Deliver();
    }

    void DoWork(int32_t) override
    {
        if (m_OnWork)
            m_OnWork();
        if (m_Pending)
            Deliver();
        else if (m_Delivery == Delivery::Nothing)
            CPlatformClock::AdvanceTestTime(500);
    }

    void Deliver()
    {
        SessionDouble* session = m_Pending;
        if (session == nullptr || m_Delivery == Delivery::Nothing) {
            m_Pending = nullptr;
            return;
        }
        m_Pending = nullptr;
        if (m_Delivery == Delivery::EndWithoutData) {
            session->m_PlugIn->SessionError(this, session, 0x1003);
            session->m_PlugIn->SessionEnded(this, session);
            return;
        }
        std::string reply = AnswerWithSimulator(m_Documents.back(), m_StatePath);
        if (m_Delivery == Delivery::Oversize)
            reply.insert(reply.size() - std::string("</AccountSetup>").size(), std::string(1024 * 1024, ' '));
        if (m_Delivery == Delivery::NotADocument)
            reply = "this is no document";
        CByteVectorInputStream in(reply, m_Delivery == Delivery::OneBytePieces ? 1 : 0);
        m_ReceiveResults.push_back(session->m_PlugIn->Receive(this, session, &in, true));
    }

    std::string m_StatePath;
    CMGString<char> m_GID;
    std::vector<std::unique_ptr<SessionDouble>> m_Sessions;
    std::vector<MGServiceID> m_Services;
    std::vector<std::string> m_Documents;
    std::vector<DSRESULT> m_ReceiveResults;
    SessionDouble* m_Pending = nullptr;
    Delivery m_Delivery = Delivery::Whole;
    DSRESULT m_StartResult = 0;
    int m_Released = 0;
    std::function<void()> m_OnWork;
};

inline DSRETURN SessionDouble::EndOutputStream(CMGOutputStream*& stream)
{
    auto* out = static_cast<CByteVectorOutputStream*>(stream);
    std::string document = out->Text();
    delete out;
    stream = nullptr;
    m_Gateway.Sent(*this, document);
    return 0;
}

class RecordDouble : public COnlineServicesSessionRecord {
public:
    CMGGlobalSessionCoupler* GetGlobalSession() override { return m_Gone ? nullptr : m_Gateway; }
    DSRESULT GetError() override { return m_Error; }

    CMGGlobalSessionCoupler* m_Gateway = nullptr;
    bool m_Gone = false;
    DSRESULT m_Error = 0;
};

// The online services owner as far as the plug-in reaches it.
class OwnerDouble : public COnlineServicesOwner {
public:
    DSRESULT RequestOLSConnect(int mode) override
    {
        m_Connects.push_back(mode);
        return mode == 2 ? m_RestrictedResult : 0;
    }
    void RequestOLSDisconnect() override { ++m_Disconnects; }
    DSRESULT StartGlobalSession(COnlineServicesSessionRecord*& record) override
    {
        ++m_GlobalSessions;
        record = &m_Record;
        return 0;
    }
    DSRESULT EndSession(COnlineServicesSessionRecord*, CMGSessionCoupler*, DSRESULT code) override
    {
        m_EndCodes.push_back(code);
        return 0;
    }
    void SetCredentials(const char* credentials) override { m_Credentials.Set(credentials); }

    RecordDouble m_Record;
    std::vector<int> m_Connects;
    int m_Disconnects = 0;
    int m_GlobalSessions = 0;
    std::vector<DSRESULT> m_EndCodes;
    DSRESULT m_RestrictedResult = 0;
    CSetupText m_Credentials{true};
};

#endif
