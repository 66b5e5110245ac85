#ifndef CORVANE_FERNHOOK_SENDADDEDKEYSREQUEST_H
#define CORVANE_FERNHOOK_SENDADDEDKEYSREQUEST_H

// The keys the client gave the records that the server's changes added,
// and keys that changed, sent once the server's last batch for a folder
// has been applied.
#include <memory>
#include <string>
#include <vector>

#include "FHCommand.h"
#include "KeyList.h"
#include "LiteMap.h"

class SendAddedKeysRequest : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    SendAddedKeysRequest();

    const CKeyList& getAddedKeys() const { return m_addedKeys.keys(); }
    void setAddedKeys(const std::vector<std::string>& keys);
    // Takes the keys, leaving the given list empty: a large folder's keys
    // are held once.
    void takeAddedKeys(CKeyList& keys) { m_addedKeys.take(keys); }
    const LiteMap<std::string>& getUpdatedKeys() const { return m_updatedKeys; }
    // Takes the new key; one stored under the key before is deleted. Without
    // a value a warning is logged and nothing changes.
    void addUpdateKeys(const std::string& key, std::unique_ptr<CVariant> newKey);
    bool getFirstRequest() const { return m_firstRequest.getValue() != 0; }
    void setFirstRequest(int value) { m_firstRequest.setValue(static_cast<unsigned char>(value)); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int value) { m_reserved.setValue(value); }

    // Refused before its first byte when a key cannot be written (one of
    // more than 65534 characters).
    void checkWritable() const override;
    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    KeyArray m_addedKeys;
    LiteMap<std::string> m_updatedKeys;
    TVariant<unsigned char> m_firstRequest;
    TVariant<int> m_reserved;
};

#endif
