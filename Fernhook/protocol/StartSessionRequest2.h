#ifndef CORVANE_FERNHOOK_STARTSESSIONREQUEST2_H
#define CORVANE_FERNHOOK_STARTSESSIONREQUEST2_H

// The first command of a sync the client starts: who is asking, in which
// product version, and the device as locations, applications and the
// folders to be kept in step. The session and folder ids are not carried.
#include <string>

#include "FHCommand.h"
#include "LiteArray.h"
#include "LocationInfo.h"

class StartSessionRequest2 : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    StartSessionRequest2();

    int getLanguage() const { return m_language.getValue(); }
    void setLanguage(int language) { m_language.setValue(language); }
    const std::string& getProductVersion() const { return m_productVersion.getString(); }
    void setProductVersion(const std::string& version) { m_productVersion.setString(version); }
    const std::string& getUserName() const { return m_userName.getString(); }
    void setUserName(const std::string& name) { m_userName.setString(name); }
    const LiteArray<LocationInfo>& getLocationInfos() const { return m_locationInfos; }
    void setLocationInfos(const LiteArray<LocationInfo>& locations) { m_locationInfos.assignElements(locations); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }

    void checkWritable() const override;
    // A body that cannot be written in full (a text too long for its form)
    // is refused before its first byte, so the stream never holds half a
    // command.
    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    CByteArrayVariant m_negotiationSessionId;
    CByteArrayVariant m_response;
    TVariant<int> m_language;
    CStringVariant m_productVersion;
    CStringVariant m_userName;
    LiteArray<LocationInfo> m_locationInfos;
    TVariant<int> m_reserved;
};

#endif
