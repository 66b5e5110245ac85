#include "StateObservable.h"

#include "FWLogger.h"

CStateObservable::CStateObservable(observer_identity type) : CObservable(type) {}

CStateObservable::~CStateObservable()
{
    while (m_Observers.GetCount() > 0) {
        m_Observers.RemoveAt(0);
        m_Masks.RemoveAt(0);
    }
}

void CStateObservable::AddStateObserver(CObserver* observer, int32_t mask)
{
    AddObserver(observer);
    m_Masks.Add(mask);
    ObserverListChanged();
}

void CStateObservable::ChangeStateObserver(CObserver* observer, int32_t mask)
{
    int index = m_Observers.Find(observer);
    if (index < 0) {
        AddStateObserver(observer, mask);
        return;
    }
    m_Masks.SetAt(mask, static_cast<uint32_t>(index));
    ObserverListChanged();
}

void CStateObservable::RemoveStateObserver(CObserver* observer)
{
    int index;
    while ((index = RemoveSingleObserver(observer)) >= 0)
        m_Masks.RemoveAt(static_cast<uint32_t>(index));
    ObserverListChanged();
}

int32_t CStateObservable::GetCombinedStateMask() const
{
    int32_t combined = 0;
    for (uint32_t i = 0; i < m_Masks.GetCount(); ++i) {
        int32_t mask = 0;
        m_Masks.GetAt(i, mask);
        combined |= mask;
    }
    return combined;
}

bool CStateObservable::Matches(uint32_t state, int32_t mask, StateCompType type)
{
    if (type == STATECOMP_BITMASK)
        return (state & static_cast<uint32_t>(mask)) != 0;
    if (type != STATECOMP_LEVEL)
        return false;
    bool matches = mask > 0 ? static_cast<int32_t>(state) >= mask
                            : state < 0u - static_cast<uint32_t>(mask);
    if (CFWLogger::m_LoggingLevel > 0) {
        CStringBuffer<char> line(64);
        line.Append("Check battery ");
        line.AppendInt(mask);
        line.Append(",");
        line.AppendNumber(state);
        line.Append(",");
        line.AppendInt(matches ? 1 : 0);
        CFWLogger::Log(line.GetPointer(), 1);
    }
    return matches;
}

void CStateObservable::NotifyStateObservers(uint32_t state, unsigned long param, StateCompType type)
{
    CRefVector<CObserver> snapshot(m_Observers.GetCount());
    for (uint32_t i = 0; i < m_Observers.GetCount(); ++i) {
        int32_t mask = 0;
        if (m_Masks.GetAt(i, mask) != 0 || !Matches(state, mask, type))
            continue;
        CRefPtr<CObserver> observer;
        m_Observers.GetAt(i, observer);
        snapshot.Add(observer);
    }
    NotifySnapshot(snapshot, state, param);
}
