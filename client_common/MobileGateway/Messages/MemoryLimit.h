#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MEMORYLIMIT_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MEMORYLIMIT_H

#include <stdint.h>

// The device's memory limit (total RAM / 20, in bytes) as the message
// queues see it. The platform layer sits above this library, so it hands its
// query in at start; tests hand in a fixed value.
class CMemoryLimit {
public:
    typedef uint32_t (*Provider)();

    // 0 until a provider is installed: every cargo then goes to records.
    static uint32_t Get() { return m_Provider ? m_Provider() : 0; }
    // Null removes the provider.
    static void SetProvider(Provider provider) { m_Provider = provider; }

private:
    static Provider m_Provider;
};

#endif
