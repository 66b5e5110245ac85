#ifndef CORVANE_TESTS_TRANSPORT_TESTRESOLVER_H
#define CORVANE_TESTS_TRANSPORT_TESTRESOLVER_H

// GIO's default resolver replaced, while the object lives, by one the test
// plays: "answered.test" is 192.0.2.7, "missing.test" does not exist (GIO's
// "not found" with the system's words) and every other name is held
// unanswered until its lookup is cancelled.
#include <gio/gio.h>

class ScopedTestResolver {
public:
    ScopedTestResolver();
    ~ScopedTestResolver();
    ScopedTestResolver(const ScopedTestResolver&) = delete;
    ScopedTestResolver& operator=(const ScopedTestResolver&) = delete;

    // Lookups held unanswered so far.
    static int HeldLookups();
    // Runs what the loop has ready, a few times over.
    static void Turn();

private:
    GResolver* m_Original;
};

#endif
