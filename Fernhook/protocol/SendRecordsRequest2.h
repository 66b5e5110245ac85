#ifndef CORVANE_FERNHOOK_SENDRECORDSREQUEST2_H
#define CORVANE_FERNHOOK_SENDRECORDSREQUEST2_H

// One batch of a folder's whole records in a slow sync, the first and the
// last of the batches marked, with the field numbers the records carry.
#include <memory>
#include <string>
#include <vector>

#include "ArrayVariant.h"
#include "Change.h"
#include "FHCommand.h"
#include "LiteArray.h"
#include "LiteMap.h"

class SendRecordsRequest2 : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    SendRecordsRequest2();

    bool getLastRequest() const { return m_lastRequest.getValue() != 0; }
    void setLastRequest(int value) { m_lastRequest.setValue(static_cast<unsigned char>(value)); }
    bool getFirstRequest() const { return m_firstRequest.getValue() != 0; }
    void setFirstRequest(int value) { m_firstRequest.setValue(static_cast<unsigned char>(value)); }
    bool getFullResync() const { return m_fullResync.getValue() != 0; }
    void setFullResync(int value) { m_fullResync.setValue(static_cast<unsigned char>(value)); }
    const LiteArray<Record>& getRecords() const { return m_records; }
    void setRecords(const LiteArray<Record>& records) { m_records.assignElements(records); }
    const TArrayVariant<short>& getFields() const { return m_fields; }
    void setFields(const std::vector<short>& fields)
    {
        m_fields = TArrayVariant<short>(fields.data(), static_cast<int>(fields.size()));
    }
    const LiteMap<std::string>& getConfig() const { return m_config; }
    // The value stored under the key, or none.
    CVariant* getConfig(const std::string& key) const { return m_config.get(key); }
    // Takes the value; one stored under the key before is deleted.
    void addConfig(const std::string& key, std::unique_ptr<CVariant> value) { m_config.set(key, std::move(value)); }
    void setConfig(const LiteMap<std::string>& config) { m_config = config; }
    int getOptimizations() const { return m_optimizations.getValue(); }
    void setOptimizations(int value) { m_optimizations.setValue(value); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int value) { m_reserved.setValue(value); }

    void checkWritable() const override;
    // Refused before its first byte when any part cannot be written.
    void write(CMGOutputStream& out) const override;
    // Field numbers whose element size is not 2 are logged as "Error..
    // Invalid Variant" and raise the exception.
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    TVariant<unsigned char> m_lastRequest;
    LiteArray<Record> m_records;
    TVariant<unsigned char> m_firstRequest;
    TVariant<unsigned char> m_fullResync;
    LiteMap<std::string> m_config;
    TVariant<int> m_optimizations;
    TArrayVariant<short> m_fields;
    TVariant<int> m_reserved;
};

#endif
