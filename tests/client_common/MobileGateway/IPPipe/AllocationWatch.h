#ifndef CORVANE_TESTS_IPPIPE_ALLOCATIONWATCH_H
#define CORVANE_TESTS_IPPIPE_ALLOCATIONWATCH_H

// The largest single heap allocation made while a watch lives, and the bytes
// of all of them, seen through the sanitizer's allocation hooks. Without a
// sanitizer it sees nothing and answers 0.
#include <stddef.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ALLOCATION_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ALLOCATION_HOOKS 1
#endif

#ifdef CORVANE_ALLOCATION_HOOKS
// The sanitizer runtime's own entry (its header is not installed everywhere).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

class AllocationWatch {
public:
    AllocationWatch()
    {
        Install();
        Largest() = 0;
        Total() = 0;
        Active() = true;
    }
    ~AllocationWatch() { Active() = false; }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    static size_t& Largest()
    {
        static size_t largest = 0;
        return largest;
    }
    static size_t& Total()
    {
        static size_t total = 0;
        return total;
    }

private:
    static bool& Active()
    {
        static bool active = false;
        return active;
    }

#ifdef CORVANE_ALLOCATION_HOOKS
    static void OnMalloc(const volatile void*, size_t size)
    {
        if (!Active())
            return;
        Total() += size;
        if (size > Largest())
            Largest() = size;
    }
    static void OnFree(const volatile void*) {}
    static void Install()
    {
        static bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        (void)installed;
    }
#else
    static void Install() {}
#endif
};

#endif
