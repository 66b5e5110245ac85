#ifndef CORVANE_TRANSPORT_CONNECTIONNOTIFICATIONS_H
#define CORVANE_TRANSPORT_CONNECTIONNOTIFICATIONS_H

#include <stdint.h>

#include "Results.h"

// The records that connections, data connections and pipes pass as the
// additional data of a notification; each lives only during the call.

// A disconnection: reason 0 for an ordinary one.
struct CDisconnectRecord {
    uint32_t m_Reserved;
    DSRESULT m_Reason;
};

enum : uint32_t {
    STATUS_BYTES_READ = 1,
    STATUS_BYTES_WRITTEN = 2,
};

struct CStatusRecord {
    uint32_t m_Reserved;
    uint32_t m_Kind;
    uint32_t m_Value;
};

struct CDiagnosticRecord {
    uint32_t m_Reserved;
    const char* m_Text;
    uint32_t m_Value;
};

class CStringPair;

// A question to whoever answers for the user: the observer fills the data
// and clears the result, which is preset to the question's code.
struct CDataRequest {
    uint32_t m_Kind;
    DSRESULT m_Result;
    CStringPair* m_Data;
};

template <class Record>
inline const Record* NotificationRecordOf(unsigned long additionalData)
{
    return reinterpret_cast<const Record*>(additionalData);
}

#endif
