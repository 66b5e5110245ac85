#ifndef CORVANE_DBUS_QXMREMOTEMETHODS_H
#define CORVANE_DBUS_QXMREMOTEMETHODS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// What the D-Bus processors may ask of the framework; the framework object
// implements it.
class CQXMRemoteMethods {
public:
    virtual ~CQXMRemoteMethods() = default;

    // Queues a sync (through the delayed-sync manager unless immediate).
    virtual void AddSync(bool immediate, uint32_t syncFlags, const std::string& target) = 0;
    // 1 when the text starts with the configured user name and ":".
    virtual int VerifyCredentials(const std::string& text) = 0;
    // New server user name, password or URL ("SERVER_USERNAME",
    // "SERVER_PASSWORD", "SERVER_URL"); then a ready sync of all folders.
    // Answers the keys whose values the database did not store.
    virtual std::vector<std::string> Reconfigure(const std::map<std::string, std::string>& values) = 0;
    virtual void SettingsChanged() = 0;
    // Fills the status entries in place.
    virtual void GetStatus(std::map<std::string, std::string>& status) = 0;
    virtual void Hibernate(int force, int second) = 0;
    virtual void CheckHibernation() = 0;
    // Asks the connectivity daemon for a connection; with wait, serves the
    // bus until the device has an address.
    virtual int ConnectICD(bool wait, bool* requested) = 0;
    virtual bool IsForceSyncWindowOpen() = 0;
    virtual void TimeChanged() = 0;
    virtual void Quit() = 0;
    virtual int HasOpenGlobalSession() = 0;
};

#endif
