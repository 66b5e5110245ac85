#ifndef CORVANE_TESTS_HANDLEGROWTHBUDGET_H
#define CORVANE_TESTS_HANDLEGROWTHBUDGET_H

// While it lives, every buffer a counted handle grows into is counted, and a
// buffer larger than the budget is refused as an exhausted heap would refuse
// it. One at a time.
#include <stddef.h>

#include "Object.h"

class CHandleGrowthBudget {
public:
    explicit CHandleGrowthBudget(size_t budget)
    {
        s_Budget = budget;
        s_Total = 0;
        s_Largest = 0;
        g_HandleGrowthHook = &Ask;
    }
    ~CHandleGrowthBudget() { g_HandleGrowthHook = nullptr; }
    CHandleGrowthBudget(const CHandleGrowthBudget&) = delete;
    CHandleGrowthBudget& operator=(const CHandleGrowthBudget&) = delete;

    // Bytes asked for, refused ones included.
    size_t Total() const { return s_Total; }
    size_t Largest() const { return s_Largest; }

private:
    static bool Ask(size_t bytes)
    {
        s_Total += bytes;
        if (bytes > s_Largest)
            s_Largest = bytes;
        return bytes <= s_Budget;
    }

    static inline size_t s_Budget = 0;
    static inline size_t s_Total = 0;
    static inline size_t s_Largest = 0;
};

#endif
