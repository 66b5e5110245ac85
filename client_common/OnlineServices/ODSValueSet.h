#ifndef CORVANE_ONLINESERVICES_ODSVALUESET_H
#define CORVANE_ONLINESERVICES_ODSVALUESET_H

#include <stdint.h>

#include <map>
#include <ostream>
#include <string>

#include "String.h"

typedef int32_t ODSKeyType;

// Key numbers of the values that travel between the daemon and the setup
// wizard, the same in both directions.
enum : ODSKeyType {
    ODSKEY_EMAILADDRESS = 2,
    ODSKEY_EMAILPWD = 3,
    ODSKEY_RESULT = 4,
    ODSKEY_STATE = 5,
    ODSKEY_ACTION = 6,
    ODSKEY_BUSNAME = 7,
    ODSKEY_OBJECTPATH = 8,
    ODSKEY_INTERFACE = 9,
    ODSKEY_REQUEST = 10,
    ODSKEY_MESSAGE = 11,
    ODSKEY_EMAILUSER = 12,
    ODSKEY_SERVER = 13,
    ODSKEY_PORT = 14,
    ODSKEY_TYPE = 15,
    ODSKEY_SSL = 16,
    ODSKEY_RESPONSECODE = 17,
    ODSKEY_SMTPSERVER = 18,
    ODSKEY_SMTPPORT = 19,
    ODSKEY_SMTPSSL = 20,
    ODSKEY_TERMSFLAG = 21,
    ODSKEY_QXMUSER = 22,
    ODSKEY_QXMPWD = 23,
    ODSKEY_TERMS = 24,
    ODSKEY_QUERYKIND = 25,
    ODSKEY_QUERYANSWER = 26,
    ODSKEY_QUERYREPLY = 27,
    ODSKEY_QUERYTAG = 28,
    ODSKEY_SERVERUSER = 29,
    ODSKEY_SMTPUSER = 30,
    ODSKEY_DISPLAYNAME = 31,
    ODSKEY_MSISDN = 32,
};

// The ODS commands; their numbers are the wizard's as well.
enum : int {
    ODS_START = 0,
    ODS_SUBMIT = 1,
    ODS_DONE = 2,
    ODS_ABORT = 3,
    ODS_SHOW = 4,
    ODS_QUERY = 5,
};

// An ordered multimap from key to text: ascending keys, and the entries of
// one key in the order they were added. A plain value: copies are deep.
class CODSValueSet {
public:
    typedef int (*ForEachCallback)(unsigned long context, ODSKeyType key, std::string& value);

    CODSValueSet() = default;
    CODSValueSet(const CODSValueSet& other) = default;
    CODSValueSet& operator=(const CODSValueSet& other);
    ~CODSValueSet();

    void Add(ODSKeyType key, const std::string& value);
    // A null text adds nothing.
    void Add(ODSKeyType key, const char* value);
    // A null string adds nothing.
    void Add(ODSKeyType key, const CMGString<char>* value);
    void AddInt(ODSKeyType key, int value);

    int Count(ODSKeyType key) const;
    bool Contains(ODSKeyType key) const;
    // The first entry of the key, or empty.
    std::string GetString(ODSKeyType key) const;
    // The first entry read as a signed decimal, saturated at the 32-bit
    // limits; the default when the key is absent.
    int GetInt(ODSKeyType key, int defaultValue) const;
    bool GetBool(ODSKeyType key, bool defaultValue) const;
    // The first entry of the key only.
    void Erase(ODSKeyType key);
    void Clear();
    bool IsEmpty() const { return m_Entries.empty(); }
    size_t Size() const { return m_Entries.size(); }

    // Stops early when the callback answers 0.
    void ForEach(ForEachCallback callback, unsigned long context) const;
    // One line per entry; passwords masked.
    void Print(std::ostream* stream) const;
    std::string Dump() const;
    static int PrintCallback(unsigned long context, ODSKeyType key, std::string& value);

    // The keys whose values are passwords: masked in dumps, wiped when freed.
    static bool IsSecretKey(ODSKeyType key);

private:
    std::multimap<ODSKeyType, std::string> m_Entries;
};

#endif
