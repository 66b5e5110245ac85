/*
 * Runs one asynchronous IPv4 lookup at a time through GIO and hands its outcome to a callback. The
 * owner and the resolver's callback share a Pending record, whose owner pointer is the link
 * between them: Cancel, or a delivered outcome, clears it, so a late answer finds nobody to report
 * to. Start arms an alarm beside the lookup, and whichever of Finished and DeadlineDue comes first
 * ends it through Deliver.
 */
#include "HostLookup.h"

#include <gio/gio.h>
#include <string.h>

#include "FWLogger.h"
#include "PlatformClock.h"

namespace {

const char kFile[] = "HostLookup";

// The resolver's words without GIO's lead ("Error resolving "name": "),
// which names the host the caller names already.
std::string ReasonOf(const GError* error)
{
    if (error == nullptr || error->message == nullptr)
        return "no reason given";
    const char* text = error->message;
    const char* last = strrchr(text, ':');
    if (last != nullptr && last[1] == ' ' && last[2] != '\0')
        return last + 2;
    return text;
}

}  // namespace

// Held by the owner and by a heap copy given to GIO, so it outlives a destroyed owner until the
// callback has run.
struct CHostLookup::Pending {
    explicit Pending(CHostLookup* owner) : m_Owner(owner), m_Cancellable(g_cancellable_new()) {}
    ~Pending() { g_object_unref(m_Cancellable); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // Cleared when the owner lets go: the outcome is then dropped.
    CHostLookup* m_Owner;
    GCancellable* m_Cancellable;
};

CHostLookup::CHostLookup() : m_Deadline(0), m_DeadlineSeconds(0), m_Alarm([this] { DeadlineDue(); }) {}

CHostLookup::~CHostLookup()
{
    Cancel();
}

void CHostLookup::Start(const std::string& host, uint32_t deadlineSeconds, Done done)
{
    // Must come before the new state is set, since it clears m_Done and m_Pending; the replaced
    // lookup's callback is not called.
    Cancel();
    m_Done = std::move(done);
    m_Pending = std::make_shared<Pending>(this);
    // A deadline of 0 becomes one second.
    m_DeadlineSeconds = deadlineSeconds > 0 ? deadlineSeconds : 1;
    m_Deadline = CPlatformClock::MonotonicSeconds() + m_DeadlineSeconds;
    m_Alarm.Arm(m_DeadlineSeconds);
    GResolver* resolver = g_resolver_get_default();
    // The callback holds the shared state, whatever becomes of the owner.
    g_resolver_lookup_by_name_with_flags_async(resolver, host.c_str(), G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY,
                                               m_Pending->m_Cancellable,
                                               reinterpret_cast<GAsyncReadyCallback>(&CHostLookup::Finished),
                                               new std::shared_ptr<Pending>(m_Pending));
    g_object_unref(resolver);
}

void CHostLookup::Cancel()
{
    m_Alarm.Disarm();
    if (!m_Pending)
        return;
    m_Pending->m_Owner = nullptr;
    g_cancellable_cancel(m_Pending->m_Cancellable);
    m_Pending.reset();
    m_Done = nullptr;
}

void CHostLookup::Finished(void* source, void* result, void* data)
{
    // Takes back the copy allocated in Start, so that each return path frees it.
    std::unique_ptr<std::shared_ptr<Pending>> held(static_cast<std::shared_ptr<Pending>*>(data));
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_with_flags_finish(static_cast<GResolver*>(source),
                                                                   static_cast<GAsyncResult*>(result), &error);
    CHostLookup* owner = (*held)->m_Owner;
    uint32_t address = 0;
    bool found = false;
    for (GList* item = addresses; item != nullptr && !found; item = item->next) {
        GInetAddress* candidate = static_cast<GInetAddress*>(item->data);
        // The size check guards the four octet reads below.
        if (g_inet_address_get_family(candidate) != G_SOCKET_FAMILY_IPV4 ||
            g_inet_address_get_native_size(candidate) != 4)
            continue;
        const guint8* octets = g_inet_address_to_bytes(candidate);
        address = static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
                  static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
        found = true;
    }
    std::string reason = found ? "" : error != nullptr ? ReasonOf(error) : "no IPv4 address";
    g_resolver_free_addresses(addresses);
    if (error != nullptr)
        g_error_free(error);
    // Tested only after the list and the error are freed, as a dropped outcome still owns them.
    if (owner == nullptr)
        return;
    // The owner's work must not unwind through the main loop.
    try {
        owner->Deliver(found ? 0 : DSREPORT(kFile, __LINE__, SOCKET_DNSPROBLEM), address, reason);
    } catch (...) {
        g_warning("a host lookup's outcome ended with an exception");
    }
}

void CHostLookup::Deliver(DSRESULT result, uint32_t address, const std::string& reason)
{
    // The callback is moved out and the state reset before it is called, so it may start another
    // lookup; no member is touched after it.
    Done done = std::move(m_Done);
    m_Alarm.Disarm();
    if (m_Pending)
        m_Pending->m_Owner = nullptr;
    m_Pending.reset();
    m_Done = nullptr;
    if (done)
        done(result, address, reason);
}

void CHostLookup::DeadlineDue()
{
    if (!m_Pending)
        return;
    // The alarm also comes when the clock was changed: only a deadline that
    // has passed ends the lookup.
    int64_t now = CPlatformClock::MonotonicSeconds();
    if (now < m_Deadline) {
        // With the deadline at 100 and the clock at 97, the alarm is set for 3 more seconds.
        m_Alarm.Arm(static_cast<unsigned long>(m_Deadline - now));
        return;
    }
    // Cancelled first because Deliver lets go of m_Pending; Deliver also clears the owner, so the
    // cancelled lookup's own callback reports nothing more.
    g_cancellable_cancel(m_Pending->m_Cancellable);
    Deliver(DSREPORT(kFile, __LINE__, SOCKET_DNSPROBLEM), 0,
            "no answer within " + std::to_string(m_DeadlineSeconds) + " s");
}
