#ifndef CORVANE_FERNHOOK_SENDCHANGESREQUEST2_H
#define CORVANE_FERNHOOK_SENDCHANGESREQUEST2_H

// One batch of a folder's local changes. firstRequest marks the first batch
// of the folder, lastRequest the batch after which the device has no more.
#include <memory>
#include <string>

#include "ArrayVariant.h"
#include "Change.h"
#include "FHCommand.h"
#include "LiteMap.h"

class SendChangesRequest2 : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    SendChangesRequest2();

    const LiteArray<Change>& getChanges() const { return m_changes; }
    void setChanges(const LiteArray<Change>& changes) { m_changes = changes; }
    bool getLastRequest() const { return m_lastRequest.getValue() != 0; }
    void setLastRequest(int value) { m_lastRequest.setValue(static_cast<unsigned char>(value)); }
    bool getFirstRequest() const { return m_firstRequest.getValue() != 0; }
    void setFirstRequest(int value) { m_firstRequest.setValue(static_cast<unsigned char>(value)); }
    // The value under the key, or none.
    CVariant* getConfig(const std::string& key) const { return m_config.get(key); }
    // Takes the value; one stored under the key before is deleted.
    void setConfig(const std::string& key, std::unique_ptr<CVariant> value)
    {
        m_config.set(key, std::move(value));
    }
    int getOptimizations() const { return m_optimizations.getValue(); }
    void setOptimizations(int value) { m_optimizations.setValue(value); }
    const TArrayVariant<short>& getFields() const { return m_fields; }
    void setFields(const TArrayVariant<short>& fields) { m_fields = fields; }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }

    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    LiteArray<Change> m_changes;
    TVariant<unsigned char> m_lastRequest;
    TVariant<unsigned char> m_firstRequest;
    LiteMap<std::string> m_config;
    TVariant<int> m_optimizations;
    TArrayVariant<short> m_fields;
    TVariant<int> m_reserved;
};

#endif
