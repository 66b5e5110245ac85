#ifndef CORVANE_STORAGE_PERSISTENTOBJECT_H
#define CORVANE_STORAGE_PERSISTENTOBJECT_H

#include <stdint.h>

#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "Results.h"
#include "String.h"

// Base of every object that lives as a record of a record store. The
// persistent id is the record's name: null until the store first writes the
// object, dropped again when the store deletes its record.
class CPersistentObject {
public:
    CPersistentObject();
    CPersistentObject(const CPersistentObject&) = delete;
    CPersistentObject& operator=(const CPersistentObject&) = delete;
    virtual ~CPersistentObject();

    // The object's data; the store has written the format byte before it.
    virtual DSRESULT Write(CDataOutputStream& out, void* context) = 0;
    // Reads what Write wrote; format is the record's first byte.
    virtual DSRESULT Read(unsigned char format, CDataInputStream& in) = 0;
    // A new blank object of the same class.
    virtual CPersistentObject* CreateInstance() = 0;
    // The number of bytes Write will produce.
    virtual long GetWriteSize() = 0;
    // A new string under which the store indexes the object's id (the caller
    // owns it), or null: a class without key keeps no index.
    virtual void GetIndexKey(CMGString<char>** key);

    const CMGString<char>* GetPersistentID() const { return m_PersistentID; }
    // Stores a copy sharing the given string's text; null clears the id.
    void SetPersistentID(const CMGString<char>* id);
    // Takes the string over without copying.
    void AdoptPersistentID(CMGString<char>* id);

    bool IsModified() const { return m_Modified != 0; }
    void SetModified(bool modified) { m_Modified = modified ? 1 : 0; }

protected:
    // Setters for derived classes: a new value marks the object modified.
    void SetField(int32_t& field, int32_t value);
    void SetField(uint8_t& field, uint8_t value);
    // Always takes the given string over: stored when it differs from the
    // field (both may be absent), else deleted.
    void SetField(CMGString<char>*& field, CMGString<char>* value);

private:
    CMGString<char>* m_PersistentID;
    uint8_t m_Modified;
};

#endif
