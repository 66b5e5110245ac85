#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MGTYPES_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MGTYPES_H

#include <stdint.h>

// Application (service) id of a session; on the message block it travels as
// a high and a low byte.
typedef uint16_t MGServiceID;
// Session within a global session: odd ids are started by the client, even
// ones by the server.
typedef uint32_t SessionID;
// Number of a message within its session; -1 for none.
typedef int32_t SequenceNum;

const MGServiceID kNoServiceID = 0xFFFF;
const SessionID kUnspecifiedSessionID = 0xFFFFFFFFu;

enum GlobalSessionReason {
    REASON_NONE = -1,
    REASON_NFY = 0,
    REASON_SMS = 1,
    REASON_CLIENTPUSH = 2,
    REASON_MANUAL = 3,
    REASON_TIMED = 4,
    REASON_DIRECTPUSH = 5
};

// The kind of connection asked for: any, the user's own account (standard),
// or a restricted one under the program's fixed account.
enum ConnectMode {
    CONNECTMODE_ANY = 0,
    CONNECTMODE_STD = 1,
    CONNECTMODE_RSTR = 2,
};

#endif
