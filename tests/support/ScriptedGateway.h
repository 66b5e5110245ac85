#ifndef CORVANE_TESTS_SCRIPTEDGATEWAY_H
#define CORVANE_TESTS_SCRIPTEDGATEWAY_H

// A scripted mobile gateway for the daemon framework's tests: the gateway
// core (start, stop, framework registration) and the gateway framework's
// coupler in one object. Tests set the results each operation answers and
// read back what the framework asked for, in order. Install it with
// CMobileGatewayCore::Install before the framework object is built.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "FWInterface.h"
#include "FWPlugInInterface.h"
#include "MGFrameworkCoupler.h"
#include "MGGlobalSessionCoupler.h"
#include "MGSessionCoupler.h"
#include "MobileGatewayCore.h"

// A session's output stream that keeps what is written, piece by piece;
// the write numbered m_FailAtWrite (from 0) fails with m_WriteError.
class ScriptedOutputStream : public CMGOutputStream {
public:
    DSRESULT Write(unsigned char byte) override { return Write(&byte, 1); }
    DSRESULT Write(const void* data, long len) override
    {
        if (static_cast<int>(m_Pieces.size()) == m_FailAtWrite)
            return m_WriteError;
        m_Pieces.push_back(len);
        m_Bytes.append(static_cast<const char*>(data), static_cast<size_t>(len));
        return 0;
    }
    bool CanWriteMore() override { return true; }
    int32_t GetOwnerTag() const override { return 0; }

    std::string m_Bytes;
    std::vector<long> m_Pieces;
    int m_FailAtWrite = -1;
    DSRESULT m_WriteError = 0x1107;
};

// A plug-in's session: hands out its one stream unless scripted otherwise.
class ScriptedSession : public CMGSessionCoupler {
public:
    DSRETURN StartOutputStream(CMGOutputStream*& stream, CommSvrCompression compression, bool numbered) override
    {
        ++m_StreamStarts;
        m_Compression = compression;
        m_Numbered = numbered;
        stream = m_StreamResult == 0 && !m_NoStream ? &m_Stream : nullptr;
        return m_StreamResult;
    }
    DSRETURN EndOutputStream(CMGOutputStream*& stream) override
    {
        ++m_StreamEnds;
        stream = nullptr;
        return m_EndStreamResult;
    }
    SessionID GetSessionID() override { return 1; }
    void SetTimeout(uint32_t) override {}
    void Touch() override {}
    void SetReceiveMode(int32_t) override {}
    void GetCapabilities(SessionCapabilities& capabilities) override
    {
        capabilities = kSessionCanSend | kSessionCanReceive;
    }
    DSRETURN GetReasonForEnd() override { return 0; }

    ScriptedOutputStream m_Stream;
    DSRESULT m_StreamResult = 0;
    bool m_NoStream = false;
    DSRESULT m_EndStreamResult = 0;
    int m_StreamStarts = 0;
    int m_StreamEnds = 0;
    CommSvrCompression m_Compression = 0;
    bool m_Numbered = true;
};

// One gateway global session; it remembers how it was ended. Plug-in
// sessions are refused (none handed out) unless m_GivesSession is set.
class ScriptedGlobalSession : public CMGGlobalSessionCoupler {
public:
    explicit ScriptedGlobalSession(const std::string& name) : m_Name(name.c_str()) {}

    DSRESULT StartSession(CFWPlugInInterface*, CMGSessionCoupler*& coupler) override
    {
        ++m_SessionStarts;
        coupler = m_StartSessionResult == 0 && m_GivesSession ? &m_Session : nullptr;
        return m_StartSessionResult;
    }
    DSRESULT EndSession(CMGSessionCoupler*& coupler, CMGOutputStream** stream) override
    {
        ++m_EndSessionCalls;
        m_EndedWithStream.push_back(stream != nullptr && *stream != nullptr);
        coupler = nullptr;
        return m_EndSessionResult;
    }
    DSRESULT ReleaseSession(CMGSessionCoupler*&) override { return 0; }
    void SetTimeout(uint32_t) override {}
    void Touch() override {}
    const CMGString<char>* GetGlobalSessionID() override { return &m_Name; }

    CMGString<char> m_Name;
    DSRESULT m_StartSessionResult = 0;
    bool m_GivesSession = false;
    ScriptedSession m_Session;
    DSRESULT m_EndSessionResult = 0;
    int m_SessionStarts = 0;
    int m_EndSessionCalls = 0;
    // Per end: whether a written stream was handed over.
    std::vector<bool> m_EndedWithStream;
    // The code it was ended or cancelled with; 0 while it runs.
    DSRESULT m_EndCode = 0;
};

class ScriptedGateway : public CMobileGatewayCore, public CMGFrameworkCoupler {
public:
    // The end codes the gateway picks by the end's flag.
    static constexpr DSRESULT kEndCodeFlagged = 0x1E07;
    static constexpr DSRESULT kEndCodePlain = 0x1E03;

    // CMobileGatewayCore
    DSRESULT Start() override
    {
        m_Calls.push_back("Start");
        return 0;
    }
    void Stop() override { m_Calls.push_back("Stop"); }
    DSRESULT RegisterFramework(CFWInterface& framework) override
    {
        m_Calls.push_back("RegisterFramework");
        if (m_RegisterResult != 0)
            return m_RegisterResult;
        m_Framework = &framework;
        framework.SetFWCoupler(this);
        return 0;
    }
    DSRESULT UnregisterFramework(CFWInterface& framework) override
    {
        m_Calls.push_back("UnregisterFramework");
        framework.SetFWCoupler(nullptr);
        m_Framework = nullptr;
        return 0;
    }

    // CMGFrameworkCoupler
    DSRESULT StartPersistentConnection(ConnectMode mode) override
    {
        m_Calls.push_back("StartPersistentConnection " + std::to_string(mode));
        return m_ConnectResult;
    }
    DSRESULT EndPersistentConnection() override
    {
        m_Calls.push_back("EndPersistentConnection");
        return 0;
    }
    DSRESULT ReconnectPersistentConnection(bool) override { return 0; }
    DSRESULT RestPersistentConnection() override
    {
        m_Calls.push_back("RestPersistentConnection");
        return 0;
    }
    DSRESULT RegisterPlugIn(CFWPlugInInterface& plugIn) override
    {
        m_Calls.push_back("RegisterPlugIn " + std::to_string(plugIn.GetServiceID()));
        return m_RegisterPlugInResult;
    }
    DSRESULT UnregisterPlugIn(CFWPlugInInterface& plugIn) override
    {
        m_Calls.push_back("UnregisterPlugIn " + std::to_string(plugIn.GetServiceID()));
        return 0;
    }
    DSRESULT StartGlobalSession(CMGGlobalSessionCoupler*& globalSession, GlobalSessionReason reason) override
    {
        m_Calls.push_back("StartGlobalSession " + std::to_string(reason));
        globalSession = nullptr;
        if (m_StartResult == 0 && !m_StartGivesNoSession) {
            m_Sessions.emplace_back(new ScriptedGlobalSession("GS" + std::to_string(m_Sessions.size() + 1)));
            m_Sessions.back()->m_GivesSession = m_GiveSessions;
            globalSession = m_Sessions.back().get();
        }
        return m_StartResult;
    }
    DSRESULT EndGlobalSession(CMGGlobalSessionCoupler*& globalSession, bool flag) override
    {
        return End(globalSession, flag);
    }
    DSRESULT EndGlobalSession(CMGGlobalSessionCoupler*& globalSession, CMGSessionCoupler**, CMGOutputStream**,
                              bool flag) override
    {
        return End(globalSession, flag);
    }
    DSRESULT CancelGlobalSession(CMGGlobalSessionCoupler*& globalSession, DSRETURN code) override
    {
        m_Calls.push_back("CancelGlobalSession " + std::to_string(code));
        static_cast<ScriptedGlobalSession*>(globalSession)->m_EndCode = code;
        return 0;
    }
    DSRESULT AcknowledgeServerEndedGlobalSession(CMGGlobalSessionCoupler*&) override
    {
        m_Calls.push_back("AcknowledgeServerEndedGlobalSession");
        return 0;
    }
    DSRESULT DecodeNFY(const uint8_t* text, int32_t length, uint8_t*& decoded, int32_t& decodedLength) override
    {
        m_Calls.push_back("DecodeNFY " + std::string(reinterpret_cast<const char*>(text), length));
        decoded = nullptr;
        decodedLength = 0;
        if (m_Decoded.empty())
            return m_DecodeResult;
        decoded = new uint8_t[m_Decoded.size()];
        memcpy(decoded, m_Decoded.data(), m_Decoded.size());
        decodedLength = static_cast<int32_t>(m_Decoded.size());
        return m_DecodeResult;
    }
    DSRESULT PokeGlobalSession(CMGGlobalSessionCoupler&) override
    {
        m_Calls.push_back("PokeGlobalSession");
        return 0;
    }

    // How many calls start with the text.
    size_t CountCalls(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& call : m_Calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                ++count;
        return count;
    }

    // Scripted results.
    DSRESULT m_RegisterResult = 0;
    DSRESULT m_RegisterPlugInResult = 0;
    DSRESULT m_ConnectResult = 0;
    DSRESULT m_StartResult = 0;
    bool m_StartGivesNoSession = false;
    // Whether new global sessions hand their plug-ins a session.
    bool m_GiveSessions = false;
    DSRESULT m_EndResult = 0;
    // When set, an accepted end reports the session ended at once, as the
    // gateway does when nothing more is to be sent.
    bool m_EndReportsEnded = true;
    std::string m_Decoded;
    DSRESULT m_DecodeResult = 0;

    // What happened.
    std::vector<std::string> m_Calls;
    std::vector<std::unique_ptr<ScriptedGlobalSession>> m_Sessions;
    CFWInterface* m_Framework = nullptr;

private:
    DSRESULT End(CMGGlobalSessionCoupler*& globalSession, bool flag)
    {
        DSRESULT code = flag ? kEndCodeFlagged : kEndCodePlain;
        m_Calls.push_back("EndGlobalSession " + std::to_string(code));
        if (m_EndResult != 0)
            return m_EndResult;
        static_cast<ScriptedGlobalSession*>(globalSession)->m_EndCode = code;
        if (m_EndReportsEnded && m_Framework)
            m_Framework->GlobalSessionEnded(globalSession);
        return 0;
    }
};

#endif
