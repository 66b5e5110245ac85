#ifndef CORVANE_FERNHOOK_CHANGE_H
#define CORVANE_FERNHOOK_CHANGE_H

// The item records of a folder sync: a Record is a whole mail item (its key
// and its fields by field number), an Update one changed field, and a Change
// one change of a folder carrying a record, a deleted key or an update.
#include <map>
#include <memory>
#include <string>

#include "LiteMap.h"

class Record {
public:
    Record();
    Record(const Record&) = default;
    Record& operator=(const Record&) = default;

    const std::string& getKey() const { return m_key.getString(); }
    void setKey(const std::string& key) { m_key.setString(key); }
    // The value of the field, or none.
    CVariant* getField(short field) const { return m_fields.get(field); }
    // Takes the value; one held for the field before is deleted.
    void setField(short field, std::unique_ptr<CVariant> value) { m_fields.set(field, std::move(value)); }
    const LiteMap<short>& getFields() const { return m_fields; }
    // The fields in order, pointing at the values the record keeps.
    std::map<short, CVariant*> copyFieldMap() const;
    short getHostedCount() const { return m_hostedCount.getValue(); }

    int getSize() const;
    // String fields go out in form 0 whatever form they were made with.
    void write(CMGOutputStream& out) const;
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    CStringVariant m_key;
    LiteMap<short> m_fields;
    TVariant<short> m_hostedCount;
};

class Update {
public:
    Update();
    Update(const Update& other);
    Update& operator=(const Update& other);

    const std::string& getKey() const { return m_key.getString(); }
    void setKey(const std::string& key) { m_key.setString(key); }
    int getKeyAsInt() const;
    short getFieldType() const { return m_fieldType.getValue(); }
    void setFieldType(short field) { m_fieldType.setValue(field); }
    CVariant* getValue() const { return m_value.get(); }
    void setValue(std::unique_ptr<CVariant> value) { m_value = std::move(value); }

    // The value goes out in the form it holds. Without a value there is
    // nothing to send: std::logic_error.
    int getSize() const;
    void write(CMGOutputStream& out) const;
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    CStringVariant m_key;
    TVariant<short> m_fieldType;
    std::unique_ptr<CVariant> m_value;
};

class Change {
public:
    enum OperationType { RECORD = 1, DELETE = 2, UPDATE = 3, RECORD_REPLACE = 4 };

    Change();
    Change(const Change& other);
    Change& operator=(const Change& other);
    // A change holds a whole record: a list of them moves its changes as
    // it grows, never copies them.
    Change(Change&& other) noexcept;
    Change& operator=(Change&& other) noexcept;

    int getOperationType() const { return m_operationType.getValue(); }
    void setOperationType(int type) { m_operationType.setValue(static_cast<unsigned char>(type)); }
    // The key of what the change is about; "" without one (and for a deleted
    // key that did not come as a text).
    std::string getKey() const;
    Record* getRecord() const;
    Update* getUpdate() const;
    // Each takes the payload only on a change of its kind; otherwise the
    // caller keeps it.
    void setRecord(std::unique_ptr<Record>&& record);
    void setUpdate(std::unique_ptr<Update>&& update);
    void setDeleteKey(const std::string& key);

    // A change without a valid type or without its payload cannot be sent:
    // std::logic_error.
    int getSize() const;
    void write(CMGOutputStream& out) const;
    // An operation type other than 1 to 4 raises CFhException (0, 7).
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    bool HoldsRecord() const;
    void copy_contents(const Change& other);

    TVariant<unsigned char> m_operationType;
    std::unique_ptr<Record> m_record;
    std::unique_ptr<Update> m_update;
    std::unique_ptr<CVariant> m_deleteKey;
};

#endif
