#ifndef CORVANE_H_ASSERT_H
#define CORVANE_H_ASSERT_H

#include <stddef.h>

// Assertions guard programming errors. They stay active in every build and
// end the process, naming the source file, the line and the function.
//
// The condition is expanded before it is turned into text, so a condition
// written with NULL reads as the compiler spells it ("obs != __null").

[[noreturn]] void CorvaneAssertFailed(const char* condition, const char* file, int line,
                                      const char* function);

#define CORVANE_ASSERT_TEXT_(x) #x
#define CORVANE_ASSERT_TEXT(x) CORVANE_ASSERT_TEXT_(x)

// CORVANE_ASSERT(condition, "source/path", line)
#define CORVANE_ASSERT(condition, file, line)                                        \
    ((condition) ? (void)0                                                           \
                 : CorvaneAssertFailed(CORVANE_ASSERT_TEXT(condition), (file), (line), \
                                       __PRETTY_FUNCTION__))

// For checks of this program's own, named by the file and line they stand in.
#define CORVANE_CHECK(condition) CORVANE_ASSERT(condition, __FILE__, __LINE__)

#endif
