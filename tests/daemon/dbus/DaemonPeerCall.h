#ifndef CORVANE_TESTS_DBUS_DAEMONPEERCALL_H
#define CORVANE_TESTS_DBUS_DAEMONPEERCALL_H

#include <glib.h>

#include <string>
#include <vector>

#include "DbusTestSupport.h"

// One call of a daemon method by a python3-dbus peer (dbus_peer.py) on the
// private bus. Typed arguments as the peer takes them: "i:7", "u:7", "s:a",
// "d:7=a,8=b", "n:10000:text". The answer line is "reply <signature> <values>" or
// "error <name> <message>".
class DaemonPeerCall {
public:
    // The command in front (to call as another user) is optional.
    bool Start(const std::string& member, const std::vector<std::string>& typed,
               const std::vector<std::string>& as = {})
    {
        std::vector<std::string> argv = as;
        for (const char* arg : {CORVANE_PYTHON, CORVANE_DBUS_PEER, "call", "com.velmar.email.CV",
                                "/com/velmar/email/CV", "com.velmar.email.CV"})
            argv.push_back(arg);
        // The answer is awaited as long as the test waits for it.
        for (const std::string& arg : {member, std::string("--timeout"), std::string("240"),
                                       std::string("--lifetime"), std::string("300"), std::string("--typed")})
            argv.push_back(arg);
        argv.insert(argv.end(), typed.begin(), typed.end());
        return m_Peer.Start(argv) && m_Peer.ReadyLine() == "ready";
    }
    // Turns the main loop, on which the daemon answers, until the answer.
    std::string Answer(int timeoutMs = kOutcomeDeadlineMs)
    {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
        while (m_Answer.empty() && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            Answered(5);
        }
        return m_Answer;
    }
    // Without turning the loop: whether the answer has reached the peer.
    bool Answered(int timeoutMs)
    {
        std::string line;
        if (m_Answer.empty() && m_Peer.ReadLine(line, timeoutMs))
            m_Answer = line;
        return !m_Answer.empty();
    }

private:
    PeerProcess m_Peer;
    std::string m_Answer;
};

#endif
