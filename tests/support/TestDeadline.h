#ifndef CORVANE_TESTS_TESTDEADLINE_H
#define CORVANE_TESTS_TESTDEADLINE_H

// How long a test waits for an outcome it expects: an answer, a line of a
// peer's output, a child's end. No healthy run comes near it, even under the
// sanitizers on a loaded two-core machine, so only a hang runs into it; the
// test's own time limit (ctest's TIMEOUT) stays above it so the failure names
// what was awaited. A test that checks that something does NOT happen drives
// the test clock or shortens the product's own time-out instead of waiting
// here.
constexpr int kOutcomeDeadlineMs = 240 * 1000;

// Peers (simulators, bus daemons, servers on 127.0.0.1) end by themselves
// after this many seconds, should a test die before its tear-down: longer
// than any test may run, so no peer leaves while its test still needs it.
constexpr int kPeerLifetimeSeconds = 600;

#endif
