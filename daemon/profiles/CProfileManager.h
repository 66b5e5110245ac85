#ifndef CORVANE_PROFILES_CPROFILEMANAGER_H
#define CORVANE_PROFILES_CPROFILEMANAGER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "MGStreams.h"
#include "Results.h"
#include "SettingsInterface.h"

// The device's side of the server profile: whether one is due, the request
// that tells the server which profile parts the device holds (with their
// CRCs), and the reply that sets the sync schedule, the folder settings of
// the mail folders, the connection passcode and the web-server address.
//
// Every setting is read and written through the second settings interface;
// the first is taken for the plug-in's sake and not used.
class CProfileManager {
public:
    // Seconds after a request before the next one is due.
    static constexpr int64_t kProfileInterval = 86400;
    // A longer reply is refused whole: nothing in it is applied.
    static constexpr size_t kMaxReplyBytes = 256 * 1024;
    // The size of each read of the reply.
    static constexpr long kReadSize = 1024;

    // One profile part the device holds (or not).
    struct Category {
        uint16_t m_ID;
        uint32_t m_CRC;
        bool m_HasCRC;
    };

    CProfileManager(CSettingsInterface& settings1, CSettingsInterface& settings2);
    virtual ~CProfileManager();
    CProfileManager(const CProfileManager&) = delete;
    CProfileManager& operator=(const CProfileManager&) = delete;

    // True when no request was made yet, when the last one is more than a
    // day old, or when it lies in the future (a clock set back).
    bool NeedsProfile();
    // Notes the time, then writes the request. Without a mail store nothing
    // is written and the answer is 0; a failed write answers its code.
    DSRESULT WriteProfileRequest(CMGOutputStream& out);
    // 0 when the reply was parsed, 1 when it was not (too long, malformed,
    // no mail store). What a malformed reply set before its error stays.
    int ReadProfileResponse(CMGInputStream& in);

    // The records of the last request, in the order they were written.
    const std::vector<Category>& Categories() const { return m_Categories; }

    // The text handed to the parser: the reply up to its first zero byte,
    // with every piece between '>' marks after the first that holds an XML
    // declaration dropped (with its '>').
    static std::string RebuildReply(const std::string& reply);

private:
    void UpdateCategories();

    CSettingsInterface& m_Settings2;
    std::vector<Category> m_Categories;
};

#endif
