#ifndef CORVANE_TRANSPORT_PLATFORMTRANSPORT_H
#define CORVANE_TRANSPORT_PLATFORMTRANSPORT_H

#include <glib.h>
#include <poll.h>
#include <stdint.h>

#include <string>

#include "Map.h"
#include "Observer.h"
#include "Results.h"

class CConnection;
class CConnectionSettings;

// What observers of the socket watches get as the Update param; the
// additional data is the descriptor.
enum TransportObservationState : uint32_t {
    TRANSPORT_READABLE = 0,
    TRANSPORT_SOCKET_ADDED = 1,
    TRANSPORT_SOCKET_REMOVED = 2,
    TRANSPORT_SOCKET_ERROR = 3,
};

// A main-loop watch on every connected socket. The watch only tells the
// observers (the framework, which asks for an immediate pump turn); the
// reading happens later in the pump.
class CPlatformTransportObservation {
public:
    static void Initialize();
    static void Terminate();
    static void AddObserver(CObserver* observer);
    static void RemoveObserver(CObserver* observer);

    // Watches for the poll events given: input, room to write (a connect
    // under way, output waiting to go) or both.
    static void AddInputConnection(int descriptor, short events = POLLIN);
    // Ends the descriptor's watch at once, so a descriptor number that the
    // system hands out again never wakes a watch of the closed socket.
    static void RemoveInputConnection(int descriptor);
    static bool IsWatched(int descriptor);

    static gboolean io_sock_event(GIOChannel* channel, GIOCondition condition, gpointer data);

    // While held, a socket's event parks its watch instead of waking the
    // pump: a pump that does not run (the mail database being looked at)
    // would otherwise leave the socket readable and the loop turning on it
    // without a pause. Let go, the parked watches are made again.
    static void Hold(bool on);

    static CObservable* m_TransportObservers;

private:
    struct Watch {
        Watch(GIOChannel* channel, guint source, GIOCondition condition)
            : m_Channel(channel), m_Source(source), m_Condition(condition)
        {
        }
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        GIOChannel* m_Channel;
        guint m_Source;
        GIOCondition m_Condition;
        bool m_Parked = false;
    };
    static bool s_Held;

    static void Notify(uint32_t state, int descriptor);

    static CMap<int32_t, Watch*> m_PrivChannels;
};

// Sockets of open connections, polled at every pump step.
class CPlatformTransport {
public:
    static DSRESULT Initialize();
    static void Terminate();

    // Replaces an entry of the same descriptor, then watches the socket for
    // the poll events given.
    static DSRESULT AddConnection(int descriptor, CConnection* connection, short events = POLLIN);
    static DSRESULT RemoveConnection(int descriptor);
    static CConnection* FindConnection(int descriptor);

    // Empties the settings' address list and puts the name's first IPv4
    // address in it; SOCKET_DNSPROBLEM when the name does not resolve, the
    // failure noted with the name and the resolver's reason. Waits for the
    // resolver: for callers outside the loop.
    static DSRESULT ResolveHost(const char* host, CConnectionSettings& settings);
    // The first IPv4 address of the name, first octet in the low byte; the
    // resolver's reason of a failure when asked for.
    static bool LookupIPv4(const char* host, uint32_t& address, std::string* reason = nullptr);
    // Logs a failure to reach the server in words (what was tried, the
    // host, the system's reason) and keeps it as the last one, for the
    // status a user reads; a connect that succeeds forgets it.
    static void NoteFailure(const std::string& line);
    // The same for a host name that could not be looked up.
    static void NoteLookupFailure(const std::string& host, const std::string& reason);
    static const std::string& LastFailure() { return m_LastFailure; }
    static void ForgetFailure() { m_LastFailure.clear(); }
    // How many failures have been noted: a try that began at one count and
    // ends at another noted words of its own.
    static uint64_t FailureCount() { return m_FailureCount; }
    // Puts words noted before back as the last failure, unlogged: a connect
    // ends with its most telling try, which need not be its last.
    static void ShowFailure(const std::string& words) { m_LastFailure = words; }
    // 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16 (first octet low).
    static bool IsPrivateAddress(uint32_t address);

    // Looks at every registered socket (outside the main loop it waits up to
    // the poll time for one to become readable) and tells each readable
    // one's connection; a connection whose connect
    // is under way is continued once its socket has what the connect waits
    // for, and one with output waiting sends more once its socket takes it.
    // True when one was told.
    static bool Poll();
    static int32_t IsVoiceCallBlocking() { return 0; }

    // How long a poll outside the main loop waits: 100 ms; tests change it.
    static int m_PollMilliseconds;

private:
    struct BorrowedConnection {
        static void Free(CConnection*) {}
    };
    static CMap<int32_t, CConnection*, CMapKeyTraits<int32_t>, BorrowedConnection> m_Connections;
    static std::string m_LastFailure;
    static uint64_t m_FailureCount;
};

#endif
