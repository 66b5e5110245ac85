#ifndef CORVANE_QXMFRAMEWORK_MAILSTOREPUSHSEQUENCES_H
#define CORVANE_QXMFRAMEWORK_MAILSTOREPUSHSEQUENCES_H

#include <string>

#include "PushProcessor.h"

// The push sequence list in the mail database: the folder setting
// "LOCAL.PUSHSEQUENCES" of folder 255.
class CMailStorePushSequences : public CPushSequenceStore {
public:
    static constexpr const char* kKey = "LOCAL.PUSHSEQUENCES";
    static constexpr int kFolder = 255;

    // False when the mail store cannot be opened or read.
    bool Load(std::string& text) override;
    bool Save(const std::string& text) override;
};

#endif
