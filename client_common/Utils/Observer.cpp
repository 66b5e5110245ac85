#include "Observer.h"

#include "Assert.h"
#include "FWLogger.h"
#include "StringPtr.h"

namespace {

const char* const kIdentityNames[] = {
    "phone", "dataconnection", "connection", "settings", "device", "pipe",
    "time", "ippipe", "ods", "logger", "platformdataconnection", "platformtransport",
};

// An observable that is itself a counted object (a connection, a pipe) may
// lose its last holder to one of its own observers: a connection that is
// told of data ends itself and its owner lets it go. Such an observable is
// held for the whole pass, so the pass never touches it freed; it goes once
// the pass is over. One whose life is not counted (no holder yet, a
// singleton) is left alone: a hold would delete it.
class PassHold {
public:
    explicit PassHold(CObservable* observable) : m_Counted(dynamic_cast<CReferenceCount*>(observable))
    {
        if (m_Counted && m_Counted->GetReferenceCount() > 0)
            m_Counted->IncrementReferenceCount();
        else
            m_Counted = nullptr;
    }
    ~PassHold()
    {
        if (m_Counted)
            ReleaseReference(m_Counted);
    }
    PassHold(const PassHold&) = delete;
    PassHold& operator=(const PassHold&) = delete;

private:
    CReferenceCount* m_Counted;
};

}  // namespace

void AppendObserverIdentity(CStringBuffer<char>& buffer, observer_identity type)
{
    if (type < sizeof kIdentityNames / sizeof kIdentityNames[0]) {
        buffer.Append(kIdentityNames[type]);
        return;
    }
    buffer.AppendHex0x(type, true);
}

CObserver::CObserver(const char* name) : m_Name(name ? new CMGString<char>(name) : nullptr) {}

CObserver::~CObserver()
{
    delete m_Name;
}

const char* CObserver::GetLogName() const
{
    if (m_Name && !m_Name->IsNull())
        return CMGStringPtr<char>(*m_Name).GetPointer();
    return "unnamed observer";
}

CObservable::CObservable(observer_identity type) : m_Type(type), m_Observers(2) {}

CObservable::~CObservable() {}

void CObservable::LogNotification(const char* text, const char* observerName, unsigned long param,
                                  unsigned long additionalData)
{
    if (CFWLogger::m_LoggingLevel <= 2)
        return;
    CStringBuffer<char> line(128);
    line.Append(text);
    AppendObserverIdentity(line, m_Type);
    line.Append(" is updating ");
    line.Append(observerName ? observerName : "unnamed observer");
    line.Append(". param[");
    line.AppendHex0x(param, true);
    line.Append("] additionaldata[");
    line.AppendHex0x(additionalData, true);
    line.Append("]");
    line.Append(" observerable[");
    line.AppendHex0x(reinterpret_cast<unsigned long>(this), true);
    line.Append("]");
    CFWLogger::Log(line.GetPointer(), 3);
}

void CObservable::AddObserver(CObserver* obs)
{
    CORVANE_ASSERT(obs != NULL, "client_common/Utils/Observer", 38);
    m_Observers.Add(obs);
}

int CObservable::RemoveSingleObserver(CObserver* obs)
{
    CORVANE_ASSERT(obs != NULL, "client_common/Utils/Observer", 57);
    int index = m_Observers.Find(obs);
    if (index >= 0)
        m_Observers.RemoveAt(static_cast<uint32_t>(index));
    return index;
}

void CObservable::RemoveObserver(CObserver* obs)
{
    CORVANE_ASSERT(obs != NULL, "client_common/Utils/Observer", 48);
    while (RemoveSingleObserver(obs) != -1) {
    }
}

bool CObservable::HasObserver(const CObserver* obs) const
{
    return m_Observers.Find(obs) >= 0;
}

void CObservable::NotifyObservers(unsigned long param, unsigned long additionalData)
{
    CRefVector<CObserver> snapshot(m_Observers.GetCount());
    for (uint32_t i = 0; i < m_Observers.GetCount(); ++i) {
        CRefPtr<CObserver> observer;
        m_Observers.GetAt(i, observer);
        snapshot.Add(observer);
    }
    NotifySnapshot(snapshot, param, additionalData);
}

void CObservable::NotifySnapshot(const CRefVector<CObserver>& snapshot, unsigned long param,
                                 unsigned long additionalData)
{
    PassHold hold(this);
    for (uint32_t i = 0; i < snapshot.GetCount(); ++i) {
        CRefPtr<CObserver> held;
        snapshot.GetAt(i, held);
        CObserver* obs = held.Get();
        CORVANE_ASSERT(obs != 0, "client_common/Utils/Observer", 365);
        NotifyObserver(obs, param, additionalData);
    }
}

void CObservable::NotifyObserver(CObserver* observer, unsigned long param,
                                 unsigned long additionalData)
{
    PassHold hold(this);
    LogNotification("NotifyObserver:", observer->GetLogName(), param, additionalData);
    observer->Update(this, param, m_Type, additionalData);
    LogNotification("Done NotifyObserver:", observer->GetLogName(), param, additionalData);
}
