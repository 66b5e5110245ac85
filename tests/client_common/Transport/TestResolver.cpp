/*
 * Installs a GResolver subclass as the process-wide default and answers each name lookup through a
 * GTask. LookupAsync settles or parks the task, the main loop delivers the callback, and
 * LookupFinish hands over the address list or the error. Outcomes therefore show only once the
 * loop runs, which Turn does. The count of parked lookups is shared by the whole process.
 */
#include "TestResolver.h"

#include <string.h>

namespace {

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
        // The free function applies only if nobody collects the result; LookupFinish passes
        // ownership to its caller.
        g_task_return_pointer(task, g_list_append(nullptr, g_inet_address_new_from_string("192.0.2.7")),
                              reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    } else if (strcmp(name, "missing.test") == 0) {
        g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                                "Error resolving \u201c%s\u201d: Name or service not known", name);
    } else {
        // Counts up only: a cancelled lookup stays counted, so a second held one makes 2.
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
    // Only this asynchronous pair is replaced; other kinds of lookup keep the base class's
    // behaviour.
    resolver->lookup_by_name_with_flags_async = LookupAsync;
    resolver->lookup_by_name_with_flags_finish = LookupFinish;
}

void test_resolver_init(TestResolver*) {}

}  // namespace

ScopedTestResolver::ScopedTestResolver() : m_Original(g_resolver_get_default())
{
    GResolver* resolver = G_RESOLVER(g_object_new(test_resolver_get_type(), nullptr));
    g_resolver_set_default(resolver);
    // The default holds its own reference, so the creating one is dropped.
    g_object_unref(resolver);
    g_HeldLookups = 0;
}

ScopedTestResolver::~ScopedTestResolver()
{
    // Finished lookups deliver their callbacks before the original resolver returns.
    Turn();
    g_resolver_set_default(m_Original);
    g_object_unref(m_Original);
}

int ScopedTestResolver::HeldLookups()
{
    return g_HeldLookups;
}

void ScopedTestResolver::Turn()
{
    // FALSE keeps an iteration from blocking, so a held lookup cannot hang the test.
    for (int i = 0; i < 10; ++i)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
}
