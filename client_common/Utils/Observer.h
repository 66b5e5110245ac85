#ifndef CORVANE_UTILS_OBSERVER_H
#define CORVANE_UTILS_OBSERVER_H

#include <stdint.h>

#include "ReferenceCount.h"
#include "String.h"
#include "StringBuffer.h"
#include "Vector.h"

// The type of an observable, handed to every Update. Values beyond these
// (such as 128-130 of the sync helpers) are used as they are.
enum observer_identity : uint32_t {
    OBSERVER_PHONE = 0,
    OBSERVER_DATACONNECTION = 1,
    OBSERVER_CONNECTION = 2,
    OBSERVER_SETTINGS = 3,
    OBSERVER_DEVICE = 4,
    OBSERVER_PIPE = 5,
    OBSERVER_TIME = 6,
    OBSERVER_IPPIPE = 7,
    OBSERVER_ODS = 8,
    OBSERVER_LOGGER = 9,
    OBSERVER_PLATFORMDATACONNECTION = 10,
    OBSERVER_PLATFORMTRANSPORT = 11,
};

class CObservable;

// Appends the name of an observable type to a log text: its name, or "0x"
// and eight hexadecimal digits for a type without one.
void AppendObserverIdentity(CStringBuffer<char>& buffer, observer_identity type);

class CObserver : public CReferenceCount {
public:
    // The name (copied; null for none) is used only in log texts.
    explicit CObserver(const char* name = nullptr);
    ~CObserver() override;

    virtual void Update(CObservable* observable, unsigned long param, observer_identity type,
                        unsigned long additionalData) = 0;

    // The name for log texts: "unnamed observer" without one.
    const char* GetLogName() const;

private:
    CMGString<char>* m_Name;
};

// Tells its observers of changes by calling their Update synchronously. It
// holds one counted reference per registration. Every notification first
// takes a snapshot of the registrations, so an observer may add or remove
// registrations (its own or others') from inside Update.
class CObservable {
public:
    explicit CObservable(observer_identity type);
    CObservable(const CObservable&) = delete;
    CObservable& operator=(const CObservable&) = delete;
    virtual ~CObservable();

    virtual void LogNotification(const char* text, const char* observerName, unsigned long param,
                                 unsigned long additionalData);

    void AddObserver(CObserver* obs);
    // Removes the first registration; its index, or -1.
    int RemoveSingleObserver(CObserver* obs);
    // Removes every registration.
    void RemoveObserver(CObserver* obs);
    bool HasObserver(const CObserver* obs) const;
    uint32_t GetObserverCount() const { return m_Observers.GetCount(); }

    void NotifyObservers(unsigned long param, unsigned long additionalData);
    void NotifyObserver(CObserver* observer, unsigned long param, unsigned long additionalData);

    observer_identity GetType() const { return m_Type; }

protected:
    // Notifies each observer of a snapshot in order; the snapshot keeps every
    // one of them alive until the pass is done.
    void NotifySnapshot(const CRefVector<CObserver>& snapshot, unsigned long param,
                        unsigned long additionalData);

    observer_identity m_Type;
    CRefVector<CObserver> m_Observers;
};

#endif
