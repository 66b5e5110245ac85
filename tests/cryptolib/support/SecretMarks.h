// Marks of the constant-time checks. Under valgrind's memcheck a secret is
// marked undefined where a caller would hand it over, so that any branch on
// it, or any address computed from it, is reported; what the test itself
// reads or compares afterwards is marked defined again first. Outside
// valgrind both cost nothing.
#ifndef CORVANE_TESTS_CRYPTOLIB_SUPPORT_SECRETMARKS_H
#define CORVANE_TESTS_CRYPTOLIB_SUPPORT_SECRETMARKS_H

#include <stddef.h>

#include <vector>

#include <valgrind/memcheck.h>

// The count elements at p.
template <class T>
void Secret(const T* p, size_t count)
{
    VALGRIND_MAKE_MEM_UNDEFINED(p, count * sizeof(T));
}

template <class T>
void Public(const T* p, size_t count)
{
    VALGRIND_MAKE_MEM_DEFINED(p, count * sizeof(T));
}

template <class T>
void Secret(const std::vector<T>& v)
{
    Secret(v.data(), v.size());
}

template <class T>
void Public(const std::vector<T>& v)
{
    Public(v.data(), v.size());
}

#endif
