#ifndef CORVANE_FERNHOOK_STARTSESSIONRESPONSE2_H
#define CORVANE_FERNHOOK_STARTSESSIONRESPONSE2_H

// The server's answer to a session start: the session id for the rest of
// the sync, the server's time, account and branding properties, the device's
// locations as the server sees them, and optional messages, which follow
// only when bit 0 of reserved says so.
#include <memory>
#include <string>

#include "DateVariant.h"
#include "FHCommand.h"
#include "LiteMap.h"
#include "LocationInfo.h"

class StartSessionResponse2 : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    StartSessionResponse2();

    const LiteMap<std::string>& getProperties() const { return m_properties; }
    // The value under the key, or none.
    CVariant* getProperty(const std::string& key) const { return m_properties.get(key); }
    // Takes the value; one stored under the key before is deleted.
    void setProperty(const std::string& key, std::unique_ptr<CVariant> value)
    {
        m_properties.set(key, std::move(value));
    }
    const LiteArray<LocationInfo>& getLocationInfos() const { return m_locationInfos; }
    void setLocationInfos(const LiteArray<LocationInfo>& locations) { m_locationInfos = locations; }
    const LiteArray<CStringVariant>& getMessages() const { return m_messages; }
    void setMessages(const LiteArray<CStringVariant>& messages);
    int64_t getCurrentTime() const { return m_currentTime.getTime(); }
    void setCurrentTime(int64_t ms) { m_currentTime.setTime(ms); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }

    // Messages set bit 0 of reserved, which the object keeps; whenever the
    // bit is set the message block follows, empty or not, as readers expect.
    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    CDateVariant m_currentTime;
    LiteMap<std::string> m_properties;
    LiteArray<LocationInfo> m_locationInfos;
    mutable TVariant<int> m_reserved;
    LiteArray<CStringVariant> m_messages;
};

#endif
