#ifndef CORVANE_H_STACK_H
#define CORVANE_H_STACK_H

#include "Vector.h"

// A vector used from its end: the last item is the top.
template <class T>
class CStack : public CVector<T> {
public:
    explicit CStack(uint32_t capacity = 0) : CVector<T>(capacity) {}

    int Push(const T& item) { return this->Add(item); }

    DSRESULT Top(T& out) const
    {
        if (this->GetCount() == 0)
            return DSREPORT("client_common/h/Stack", 50, SYSTEM_STACKEMPTY);
        return this->GetAt(this->GetCount() - 1, out);
    }

    // With an out pointer the top is handed out first (an empty stack answers
    // its error and nothing is removed); without one the top is dropped.
    DSRESULT Pop(T* out = nullptr)
    {
        if (out) {
            DSRESULT result = Top(*out);
            if (result != 0)
                return result;
        }
        if (this->GetCount() > 0)
            this->RemoveAt(this->GetCount() - 1);
        return 0;
    }

    bool IsEmpty() const { return this->GetCount() == 0; }
};

#endif
