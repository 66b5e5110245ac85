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
    bool Start(const std::string& member, const std::vector<std::string>& typed)
    {
        std::vector<std::string> args = {"call", "com.velmar.email.CV", "/com/velmar/email/CV", "com.velmar.email.CV",
                                         member, "--typed"};
        args.insert(args.end(), typed.begin(), typed.end());
        return StartPeer(m_Peer, CORVANE_DBUS_PEER, args);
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
