#ifndef CORVANE_UTILS_STATEOBSERVABLE_H
#define CORVANE_UTILS_STATEOBSERVABLE_H

#include <stdint.h>

#include "Observer.h"

// How a state is matched against an observer's mask.
enum StateCompType : int32_t {
    STATECOMP_BITMASK = 0,  // state AND mask is not 0
    STATECOMP_LEVEL = 1,    // mask > 0: state >= mask; else state < -mask (unsigned)
};

// An observable whose observers register a state mask each and are told only
// of states that match it.
class CStateObservable : public CObservable {
public:
    explicit CStateObservable(observer_identity type);
    ~CStateObservable() override;

    void AddStateObserver(CObserver* observer, int32_t mask);
    // Sets the mask of the observer's first registration, or adds one.
    void ChangeStateObserver(CObserver* observer, int32_t mask);
    // Removes every registration of the observer.
    void RemoveStateObserver(CObserver* observer);
    int32_t GetCombinedStateMask() const;

    // Update gets the state as its param and the given value as its
    // additional data.
    void NotifyStateObservers(uint32_t state, unsigned long param, StateCompType type);
    void NotifyStateObservers(uint32_t state, unsigned long param)
    {
        NotifyStateObservers(state, param, STATECOMP_BITMASK);
    }

    // Called after every add, change or remove; derived classes act on it.
    virtual void ObserverListChanged() {}

private:
    static bool Matches(uint32_t state, int32_t mask, StateCompType type);

    CVector<int32_t> m_Masks;
};

#endif
