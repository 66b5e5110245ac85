#ifndef CORVANE_TESTS_TRANSPORT_CONNECTIONRECORDER_H
#define CORVANE_TESTS_TRANSPORT_CONNECTIONRECORDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Connection.h"
#include "ConnectionNotifications.h"

// Observes a connection and keeps what it announced, records copied out.
class ConnectionRecorder : public CObserver {
public:
    struct Event {
        uint32_t state;
        uint32_t kind;   // status kind, the disconnect reason or the error
        uint32_t value;  // status value
        std::string text;
    };

    void Update(CObservable*, unsigned long param, observer_identity type,
                unsigned long data) override
    {
        EXPECT_EQ(type, OBSERVER_CONNECTION);
        Event event = {static_cast<uint32_t>(param), 0, 0, ""};
        if (param == CONNECTION_ERROR) {
            event.kind = static_cast<uint32_t>(data);
        } else if (param == CONNECTION_DISCONNECTED) {
            event.kind = static_cast<uint32_t>(NotificationRecordOf<CDisconnectRecord>(data)->m_Reason);
        } else if (param == CONNECTION_STATUS) {
            event.kind = NotificationRecordOf<CStatusRecord>(data)->m_Kind;
            event.value = NotificationRecordOf<CStatusRecord>(data)->m_Value;
        } else if (param == CONNECTION_DIAGNOSTIC) {
            event.text = NotificationRecordOf<CDiagnosticRecord>(data)->m_Text;
            event.value = NotificationRecordOf<CDiagnosticRecord>(data)->m_Value;
        }
        m_Events.push_back(event);
    }

    int Count(uint32_t state) const
    {
        int n = 0;
        for (const Event& e : m_Events)
            n += e.state == state;
        return n;
    }

    bool HasError(uint32_t code) const
    {
        for (const Event& e : m_Events)
            if (e.state == CONNECTION_ERROR && e.kind == code)
                return true;
        return false;
    }

    std::vector<Event> m_Events;
};

#endif
