/*
 * Keeps the push sequence text as one folder setting of the default mail database, asking CDbAdmin
 * for the store at each call and turning exceptions into a log line and false.
 */
#include "MailStorePushSequences.h"

#include <exception>

#include "CDbAdmin.h"
#include "CQXMLogger.h"
#include "FhMailStore.h"

bool CMailStorePushSequences::Load(std::string& text)
{
    // Cleared first, so a failed load never leaves the caller with old text.
    text.clear();
    try {
        fhms_ifobj* store = CDbAdmin::OpenMailStore(CDbAdmin::DefaultDatabase().c_str());
        if (!store)
            return false;
        text = fhms_get_setting(store, kKey, kFolder, "");
        return true;
    } catch (const std::exception& error) {
        CQXMLogger::LogStrings(CQXMLogger::kFramework, "Push sequences unreadable: ", error.what(), nullptr);
        return false;
    }
}

bool CMailStorePushSequences::Save(const std::string& text)
{
    try {
        fhms_ifobj* store = CDbAdmin::OpenMailStore(CDbAdmin::DefaultDatabase().c_str());
        // The store answers 0 for success, hence the comparison.
        return store && fhms_set_setting(store, kKey, text.c_str(), kFolder) == 0;
    } catch (const std::exception& error) {
        CQXMLogger::LogStrings(CQXMLogger::kFramework, "Push sequences not stored: ", error.what(), nullptr);
        return false;
    }
}
