/*
 * Stands in for the framework in tests of its callers: commands append a line to m_Calls in call
 * order, and answers come from public fields a test sets beforehand. With the defaults,
 * credentials get 0, no window or global session is open and AddSync does not throw.
 */
#ifndef CORVANE_TESTS_DBUS_RECORDINGREMOTEMETHODS_H
#define CORVANE_TESTS_DBUS_RECORDINGREMOTEMETHODS_H

#include <stdexcept>
#include <string>
#include <vector>

#include "QXMRemoteMethods.h"

// The framework as the processors see it: notes each call as a text and
// answers as set.
class RecordingRemoteMethods : public CQXMRemoteMethods {
public:
    void AddSync(bool immediate, uint32_t syncFlags, const std::string& target) override
    {
        // Room for "0x", eight hex digits and the terminating zero, 11 bytes at most.
        char flags[16];
        snprintf(flags, sizeof flags, "0x%x", syncFlags);
        // AddSync(true, 0x100, "Inbox") is noted as "AddSync 1 0x100 Inbox". The note comes before
        // the throw, so a refused request is listed too.
        m_Calls.push_back("AddSync " + std::to_string(immediate) + " " + flags + " " + target);
        if (m_AddSyncThrows)
            throw std::runtime_error("the sync could not be queued");
    }
    int VerifyCredentials(const std::string& text) override
    {
        m_Calls.push_back("VerifyCredentials " + text);
        return m_Accept;
    }
    std::vector<std::string> Reconfigure(const std::map<std::string, std::string>&) override
    {
        m_Calls.push_back("Reconfigure");
        return {};
    }
    void SettingsChanged() override { m_Calls.push_back("SettingsChanged"); }
    void GetStatus(std::map<std::string, std::string>&) override { m_Calls.push_back("GetStatus"); }
    void Hibernate(int force, int second) override
    {
        m_Calls.push_back("Hibernate " + std::to_string(force) + " " + std::to_string(second));
    }
    void CheckHibernation() override { m_Calls.push_back("CheckHibernation"); }
    int ConnectICD(bool, bool*) override
    {
        m_Calls.push_back("ConnectICD");
        return 0;
    }
    // This question and HasOpenGlobalSession leave no line in m_Calls, so asking them does not
    // change the list.
    bool IsForceSyncWindowOpen() override { return m_ForceSyncWindow; }
    void TimeChanged() override { m_Calls.push_back("TimeChanged"); }
    void Quit() override { m_Calls.push_back("Quit"); }
    int HasOpenGlobalSession() override { return m_GlobalSession; }

    std::vector<std::string> m_Calls;
    int m_Accept = 0;
    bool m_ForceSyncWindow = false;
    int m_GlobalSession = 0;
    bool m_AddSyncThrows = false;
};

#endif
