#ifndef CORVANE_PROFILES_CPROFILEPARSER_H
#define CORVANE_PROFILES_CPROFILEPARSER_H

#include <stddef.h>
#include <stdint.h>

#include <expat.h>

#include <string>
#include <utility>
#include <vector>

#include "SettingsInterface.h"

struct fhms_ifobj;

// One open element of either pass.
struct CProfileElement {
    int m_ID = 0;            // profile pass: from the element table; settings pass: 0
    std::string m_Name;
    std::string m_Text;      // every run of character data, joined
    std::vector<std::pair<std::string, std::string>> m_Attributes;  // document order
    int m_Category = 0;      // settings pass: the profile category it belongs to

    // The first attribute of the name, or null.
    const std::string* Attribute(const char* name) const;
    // The attribute as a signed decimal; the default when it is absent. False
    // when it does not fit 32 bits.
    bool IntAttribute(const char* name, int32_t defaultValue, int32_t& value) const;
};

// Reads one profile reply into the settings and the mail store's folder
// settings, in two nested passes: the profile document, and the settings
// document that each of its Data elements carries in hexadecimal.
//
// Each element acts at its end tag on all of its text, since expat hands a
// text over in pieces (at line ends, entity references and buffer edges).
// Documents with a DOCTYPE or entity declarations are refused, so nothing in
// a reply expands entities.
class CProfileParser {
public:
    // Element ids of the profile pass that act.
    enum ElementID {
        kUnknown = 0,
        kProfile = 1,
        kAppSetting = 2,
        kData = 3,
        kConnectionPolicy = 8,
        kWebServer = 14,
        kAuthentication = 27,
    };

    // Opens the mail store; the parser is ready only when it opens.
    explicit CProfileParser(CSettingsInterface& settings);
    ~CProfileParser();
    CProfileParser(const CProfileParser&) = delete;
    CProfileParser& operator=(const CProfileParser&) = delete;

    bool IsReady() const { return m_Parser != nullptr; }
    // Parses the whole document inside one mail-database transaction, which
    // is committed whatever happens: what was set before an error stays.
    bool Parse(const char* text, size_t length);

    static int ElementIDOf(const char* name);
    // The folder of a profile category, 0 for none.
    static int FolderOfCategory(int category);

    static void XMLCALL ProfileStartElement(void* userData, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL ProfileEndElement(void* userData, const XML_Char* name);
    static void XMLCALL ProfileCharacterHandler(void* userData, const XML_Char* text, int length);
    static void XMLCALL SettingsStartElement(void* userData, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL SettingsEndElement(void* userData, const XML_Char* name);
    static void XMLCALL SettingsCharacterHandler(void* userData, const XML_Char* text, int length);

private:
    // The handlers catch what the store throws: nothing may unwind through
    // expat. A failure stops both passes.
    template <typename Step>
    void Guarded(Step step);
    void Fail(const char* what);
    void InstallGuards(XML_Parser parser);
    static void XMLCALL RefuseDoctype(void* userData, const XML_Char* name, const XML_Char* systemId,
                                      const XML_Char* publicId, int hasInternalSubset);
    static void XMLCALL RefuseEntity(void* userData, const XML_Char* name, int isParameterEntity,
                                     const XML_Char* value, int valueLength, const XML_Char* base,
                                     const XML_Char* systemId, const XML_Char* publicId,
                                     const XML_Char* notationName);

    void Push(int id, const XML_Char* name, const XML_Char** attributes, int category);
    void EndProfileElement();
    void EndData(const CProfileElement& data);
    // True when the text decoded to a settings document that parsed.
    bool ParseSettings(const std::string& hexText);
    void EndSettingsElement();
    void ApplySyncSetting(const CProfileElement& element);
    void ApplyFolderSetting(const CProfileElement& element, int folder);
    void SetOverridable(SettingID id, int32_t value, int32_t override);

    CSettingsInterface& m_Settings;
    fhms_ifobj* m_Store;
    XML_Parser m_Parser;
    XML_Parser m_SettingsParser;
    std::vector<CProfileElement> m_Stack;
    int m_profileCategory;
    bool m_Failed;
};

#endif
