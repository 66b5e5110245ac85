#ifndef CORVANE_TRANSPORT_HOSTLOOKUP_H
#define CORVANE_TRANSPORT_HOSTLOOKUP_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "Results.h"
#include "UnitDeadlineAlarm.h"

// A host name's first IPv4 address, looked up without holding the main
// loop: the system's resolver runs on GIO's worker threads and its outcome
// comes back to the loop. One deadline bounds the wait. A lookup cancelled
// (or outlived by its owner) ends at once; the worker's own call runs out
// in its own time and its outcome is dropped.
class CHostLookup {
public:
    // 0 with the address (first octet in the low byte), or SOCKET_DNSPROBLEM
    // with the resolver's reason in words.
    typedef std::function<void(DSRESULT result, uint32_t address, const std::string& reason)> Done;

    CHostLookup();
    ~CHostLookup();
    CHostLookup(const CHostLookup&) = delete;
    CHostLookup& operator=(const CHostLookup&) = delete;

    // Starts a lookup in place of one under way; done is called on the loop
    // once, later, unless the lookup is cancelled first.
    void Start(const std::string& host, uint32_t deadlineSeconds, Done done);
    void Cancel();
    bool IsRunning() const { return static_cast<bool>(m_Pending); }

private:
    struct Pending;
    static void Finished(void* source, void* result, void* data);
    void Deliver(DSRESULT result, uint32_t address, const std::string& reason);
    void DeadlineDue();

    std::shared_ptr<Pending> m_Pending;
    Done m_Done;
    int64_t m_Deadline;
    uint32_t m_DeadlineSeconds;
    CUnitDeadlineAlarm m_Alarm;
};

#endif
