// The host lookup against a resolver the test plays (GIO's default resolver
// replaced): an answer or a refusal comes back on the loop, a lookup that is
// never answered ends at its deadline on the settable clock and not before,
// and a lookup cancelled or outlived by its owner never calls back.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <string.h>

#include <memory>
#include <string>

#include "ClockedHTTPTest.h"
#include "HostLookup.h"
#include "Results.h"

namespace {

// Answers "answered.test" with 192.0.2.7, "missing.test" with GIO's "not
// found" and holds every other lookup until it is cancelled.
struct TestResolver {
    GResolver parent;
};
struct TestResolverClass {
    GResolverClass parent;
};

GType test_resolver_get_type();
G_DEFINE_TYPE(TestResolver, test_resolver, G_TYPE_RESOLVER)

int g_HeldLookups = 0;

void ReturnCancelled(GCancellable*, gpointer data)
{
    GTask* task = G_TASK(data);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
}

void LookupAsync(GResolver* resolver, const gchar* name, GResolverNameLookupFlags, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data)
{
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    if (strcmp(name, "answered.test") == 0) {
        g_task_return_pointer(task, g_list_append(nullptr, g_inet_address_new_from_string("192.0.2.7")),
                              reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    } else if (strcmp(name, "missing.test") == 0) {
        g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                                "Error resolving \u201c%s\u201d: Name or service not known", name);
    } else {
        ++g_HeldLookups;
        // The task's reference goes to the cancel handler, which ends it.
        g_cancellable_connect(cancellable, G_CALLBACK(ReturnCancelled), g_object_ref(task), g_object_unref);
    }
    g_object_unref(task);
}

GList* LookupFinish(GResolver*, GAsyncResult* result, GError** error)
{
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

void test_resolver_class_init(TestResolverClass* klass)
{
    GResolverClass* resolver = G_RESOLVER_CLASS(klass);
    resolver->lookup_by_name_with_flags_async = LookupAsync;
    resolver->lookup_by_name_with_flags_finish = LookupFinish;
}

void test_resolver_init(TestResolver*) {}

struct Outcome {
    int calls = 0;
    DSRESULT result = 0;
    uint32_t address = 0;
    std::string reason;
};

class HostLookupTest : public ClockedHTTPTest {
protected:
    void SetUp() override
    {
        ClockedHTTPTest::SetUp();
        m_Original = g_resolver_get_default();
        GResolver* resolver = G_RESOLVER(g_object_new(test_resolver_get_type(), nullptr));
        g_resolver_set_default(resolver);
        g_object_unref(resolver);
        g_HeldLookups = 0;
    }
    void TearDown() override
    {
        m_Lookup.reset();
        Turn();
        g_resolver_set_default(m_Original);
        g_object_unref(m_Original);
        ClockedHTTPTest::TearDown();
    }
    void Start(const char* host, uint32_t deadline)
    {
        m_Lookup->Start(host, deadline, [this](DSRESULT result, uint32_t address, const std::string& reason) {
            ++m_Outcome.calls;
            m_Outcome.result = result;
            m_Outcome.address = address;
            m_Outcome.reason = reason;
        });
    }
    // Runs what the loop has ready, a few times over.
    static void Turn()
    {
        for (int i = 0; i < 10; ++i)
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
    }
    GResolver* m_Original = nullptr;
    std::unique_ptr<CHostLookup> m_Lookup{new CHostLookup()};
    Outcome m_Outcome;
};

TEST_F(HostLookupTest, AnAddressComesBackOnTheLoop)
{
    Start("answered.test", 30);
    EXPECT_EQ(m_Outcome.calls, 0);
    EXPECT_TRUE(m_Lookup->IsRunning());
    Turn();
    ASSERT_EQ(m_Outcome.calls, 1);
    EXPECT_EQ(m_Outcome.result, 0);
    EXPECT_EQ(m_Outcome.address, 192u | 0u << 8 | 2u << 16 | 7u << 24);
    EXPECT_FALSE(m_Lookup->IsRunning());
}

TEST_F(HostLookupTest, AMissingNameIsADNSProblemWithTheResolversReason)
{
    Start("missing.test", 30);
    Turn();
    ASSERT_EQ(m_Outcome.calls, 1);
    EXPECT_EQ(m_Outcome.result, SOCKET_DNSPROBLEM);
    EXPECT_EQ(m_Outcome.reason, "Name or service not known");
}

// Before, the loop waited for the resolver's own time-out, whatever it was.
TEST_F(HostLookupTest, AnUnansweredLookupEndsAtItsDeadlineAndNotBefore)
{
    Start("stalled.test", 30);
    Turn();
    EXPECT_EQ(g_HeldLookups, 1);
    PassTime(29000);
    Turn();
    EXPECT_EQ(m_Outcome.calls, 0);
    PassTime(2000);
    Turn();
    ASSERT_EQ(m_Outcome.calls, 1);
    EXPECT_EQ(m_Outcome.result, SOCKET_DNSPROBLEM);
    EXPECT_EQ(m_Outcome.reason, "no answer within 30 s");
    PassTime(60000);
    Turn();
    EXPECT_EQ(m_Outcome.calls, 1);
}

// A stop abandons the lookup at once: nothing calls back, neither the
// resolver's late end nor the deadline, also once the owner is gone.
TEST_F(HostLookupTest, ACancelledOrAbandonedLookupNeverCallsBack)
{
    Start("stalled.test", 30);
    Turn();
    m_Lookup->Cancel();
    EXPECT_FALSE(m_Lookup->IsRunning());
    Start("stalled.test", 30);
    Turn();
    m_Lookup.reset();
    Turn();
    PassTime(60000);
    Turn();
    EXPECT_EQ(g_HeldLookups, 2);
    EXPECT_EQ(m_Outcome.calls, 0);
}

}  // namespace
