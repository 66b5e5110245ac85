/*
 * Turns the item changes of a folder sync into bytes and back. Record, Update and Change each
 * write their parts in a fixed order that read follows, so the two must change together, and
 * getSize must count what write puts out. A Change sends its one-byte operation type first; that
 * type picks which of three payload pointers is sent, read or handed out, so it has to be set
 * before a payload.
 */
#include "Change.h"

#include <glib.h>

#include <stdexcept>

#include "CFhException.h"
#include "StreamUtils.h"
#include "StringUtils.h"

namespace {

const int kCodeUnknownChange = 7;

}  // namespace

Record::Record() : m_key("", 1), m_fields(2, 1, 0), m_hostedCount(0) {}

std::map<short, CVariant*> Record::copyFieldMap() const
{
    std::map<short, CVariant*> fields;
    for (const auto& entry : m_fields.entries())
        fields.emplace(entry.first, entry.second.get());
    return fields;
}

int Record::getSize() const
{
    // The 2 is the hosted count, a short. The sum is made in size_t, so CheckedSize sees it before
    // it is narrowed to int.
    return CheckedSize(static_cast<size_t>(m_key.getSize()) + static_cast<size_t>(m_fields.getSize()) + 2);
}

void Record::write(CMGOutputStream& out) const
{
    m_key.write(out);
    try {
        m_fields.write(out);
    } catch (const CUnreadableFile& e) {
        // An exception that already names an item passes unchanged; one without gets this record's
        // key, so the catcher can tell which item was unreadable. The key is already in the stream
        // by then, so the output ends in a partial record.
        if (!e.Item().empty())
            throw;
        throw CUnreadableFile(e.what(), getKey());
    }
    m_hostedCount.write(out);
}

void Record::read(CMGInputStream& in)
{
    m_key.read(in);
    m_fields.read(in);
    m_hostedCount.read(in);
}

std::string Record::toString() const
{
    return "[ Record:\nkey = " + m_key.getString() + ",\nfields = " + m_fields.toString() +
           ",\nhostedCount = " + m_hostedCount.toString() + "\n/ Record ]";
}

Update::Update() : m_key("", 1), m_fieldType(-1) {}

Update::Update(const Update& other)
    : m_key(other.m_key), m_fieldType(other.m_fieldType),
      m_value(other.m_value ? other.m_value->clone() : nullptr)
{
}

Update& Update::operator=(const Update& other)
{
    if (this != &other) {
        // Cloned before any member changes: if the clone throws, this update still holds its old
        // key, type and value.
        std::unique_ptr<CVariant> value(other.m_value ? other.m_value->clone() : nullptr);
        m_key = other.m_key;
        m_fieldType = other.m_fieldType;
        m_value = std::move(value);
    }
    return *this;
}

int Update::getKeyAsInt() const
{
    return ParseDecimalInt(m_key.getString());
}

int Update::getSize() const
{
    if (!m_value)
        throw std::logic_error("update without a value");
    // Of the 4 bytes, 2 are the field type and 2 are counted for what WriteVariant sends besides
    // the value. A key of 10 and a value of 8 bytes give 22.
    return CheckedSize(static_cast<size_t>(m_key.getSize()) + 4 + static_cast<size_t>(m_value->getSize()));
}

void Update::write(CMGOutputStream& out) const
{
    if (!m_value)
        throw std::logic_error("update without a value");
    m_key.write(out);
    m_fieldType.write(out);
    WriteVariant(out, *m_value);
}

void Update::read(CMGInputStream& in)
{
    m_key.read(in);
    m_fieldType.read(in);
    m_value = ReadVariant(in, 0);
}

std::string Update::toString() const
{
    return "[ Update:\nkey = " + m_key.getString() + ",\nfieldType = " + m_fieldType.toString() +
           ",\nvalue = " + (m_value ? m_value->toString() : std::string()) + "\n/ Update ]";
}

// 255 is none of the operation types: until one is set, getSize and write throw, the getters give
// nothing and the payload setters take nothing.
Change::Change() : m_operationType(255) {}

Change::Change(const Change& other) : m_operationType(other.m_operationType)
{
    copy_contents(other);
}

Change& Change::operator=(const Change& other)
{
    if (this != &other) {
        // The copying that can fail happens here, before any member of this change is touched; the
        // payloads are then only moved.
        Change copy(other);
        m_operationType = copy.m_operationType;
        m_record = std::move(copy.m_record);
        m_update = std::move(copy.m_update);
        m_deleteKey = std::move(copy.m_deleteKey);
    }
    return *this;
}

// Being noexcept lets std::vector move rather than copy when it reallocates. The source keeps its
// operation type but loses its payload, so sending it afterwards throws.
Change::Change(Change&& other) noexcept
    : m_operationType(other.m_operationType),
      m_record(std::move(other.m_record)),
      m_update(std::move(other.m_update)),
      m_deleteKey(std::move(other.m_deleteKey))
{
}

Change& Change::operator=(Change&& other) noexcept
{
    if (this != &other) {
        m_operationType = other.m_operationType;
        m_record = std::move(other.m_record);
        m_update = std::move(other.m_update);
        m_deleteKey = std::move(other.m_deleteKey);
    }
    return *this;
}

void Change::copy_contents(const Change& other)
{
    m_record.reset(other.m_record ? new Record(*other.m_record) : nullptr);
    m_update.reset(other.m_update ? new Update(*other.m_update) : nullptr);
    m_deleteKey = other.m_deleteKey ? other.m_deleteKey->clone() : nullptr;
}

bool Change::HoldsRecord() const
{
    return getOperationType() == RECORD || getOperationType() == RECORD_REPLACE;
}

std::string Change::getKey() const
{
    switch (getOperationType()) {
    case DELETE:
        if (m_deleteKey && m_deleteKey->getType() == VariantType::String)
            return static_cast<const CStringVariant&>(*m_deleteKey).getString();
        return std::string();
    case UPDATE:
        return m_update ? m_update->getKey() : std::string();
    case RECORD:
    case RECORD_REPLACE:
        return m_record ? m_record->getKey() : std::string();
    default:
        return std::string();
    }
}

Record* Change::getRecord() const
{
    // setOperationType drops no payload: a record stays reachable when the type goes from 1 to 4,
    // while under 3 it is still held but not handed out.
    return HoldsRecord() ? m_record.get() : nullptr;
}

Update* Change::getUpdate() const
{
    return getOperationType() == UPDATE ? m_update.get() : nullptr;
}

void Change::setRecord(std::unique_ptr<Record>&& record)
{
    if (HoldsRecord())
        m_record = std::move(record);
}

void Change::setUpdate(std::unique_ptr<Update>&& update)
{
    if (getOperationType() == UPDATE)
        m_update = std::move(update);
}

void Change::setDeleteKey(const std::string& key)
{
    if (getOperationType() == DELETE)
        m_deleteKey.reset(new CStringVariant(key, 1));
}

int Change::getSize() const
{
    switch (getOperationType()) {
    case RECORD:
    case RECORD_REPLACE:
        if (m_record)
            return CheckedSize(1 + static_cast<size_t>(m_record->getSize()));
        break;
    case DELETE:
        if (m_deleteKey) {
            // Set before measuring, as write sends the key in this form; the key changes although
            // the method is const. The 3 is the operation type's byte plus 2 for WriteVariant, so
            // a key of 8 bytes counts 11.
            m_deleteKey->setEncoding(1);
            return CheckedSize(3 + static_cast<size_t>(m_deleteKey->getSize()));
        }
        break;
    case UPDATE:
        if (m_update)
            return CheckedSize(1 + static_cast<size_t>(m_update->getSize()));
        break;
    }
    throw std::logic_error("change without a valid type and payload");
}

void Change::write(CMGOutputStream& out) const
{
    // Checks the type and payload before anything is written.
    getSize();
    m_operationType.write(out);
    // No null checks below: the getSize call has thrown unless the payload is there, which also
    // leaves UPDATE as the only case for the last branch.
    if (HoldsRecord()) {
        m_record->write(out);
    } else if (getOperationType() == DELETE) {
        m_deleteKey->setEncoding(1);
        WriteVariant(out, *m_deleteKey);
    } else {
        m_update->write(out);
    }
}

void Change::read(CMGInputStream& in)
{
    // Cleared first, so a reused change keeps no payload of its former kind. Records and updates
    // are then filled in a local and stored only once complete, so a read that throws leaves no
    // half-read payload.
    m_record.reset();
    m_update.reset();
    m_deleteKey.reset();
    m_operationType.read(in);
    switch (getOperationType()) {
    case RECORD:
    case RECORD_REPLACE: {
        g_message("RECORD");
        std::unique_ptr<Record> record(new Record());
        record->read(in);
        m_record = std::move(record);
        break;
    }
    case DELETE:
        g_message("DELETE");
        m_deleteKey = ReadVariant(in, 1);
        break;
    case UPDATE: {
        g_message("UPDATE");
        std::unique_ptr<Update> update(new Update());
        update->read(in);
        m_update = std::move(update);
        break;
    }
    default:
        throw CFhException(0, kCodeUnknownChange, "unknown change");
    }
}

std::string Change::toString() const
{
    std::string data;
    if (HoldsRecord() && m_record)
        data = m_record->toString();
    else if (getOperationType() == DELETE && m_deleteKey)
        data = m_deleteKey->toString();
    else if (getOperationType() == UPDATE && m_update)
        data = m_update->toString();
    return "[ Change: operationType = " + m_operationType.toString() + ",\ndata = " + data + "\n/ Change ]";
}
