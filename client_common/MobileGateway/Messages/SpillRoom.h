#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_SPILLROOM_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_SPILLROOM_H

#include <stdint.h>

// The disk room the message queues' records may still take: the free space
// of the daemon home above the low-disk threshold, so that spilled cargo
// never leaves the mail database a disk the daemon counts as full. The daemon
// core measures the disk and sits above this library, so it hands its query
// in at start; tests hand in a fixed value.
class CSpillRoom {
public:
    typedef uint64_t (*Provider)();

    // Unlimited until a provider is installed: only the queues' shared cap
    // then bounds their records.
    static uint64_t Get() { return m_Provider ? m_Provider() : UINT64_MAX; }
    // Null removes the provider.
    static void SetProvider(Provider provider) { m_Provider = provider; }

private:
    static Provider m_Provider;
};

#endif
