#ifndef CORVANE_TESTS_STORAGE_STOREFIXTURE_H
#define CORVANE_TESTS_STORAGE_STOREFIXTURE_H

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "DevicePath.h"
#include "FileText.h"
#include "PersistentObject.h"
#include "StringPtr.h"

// A note as a stored object: a number, an optional text and optional bytes.
class CNote : public CPersistentObject {
public:
    CNote() : m_Number(0), m_Text(nullptr), m_Bytes(nullptr), m_FailAfter(-1) {}
    CNote(int32_t number, const char* text) : CNote()
    {
        m_Number = number;
        m_Text = text ? new CMGString<char>(text) : nullptr;
    }
    ~CNote() override
    {
        delete m_Text;
        delete m_Bytes;
    }

    DSRESULT Write(CDataOutputStream& out, void*) override
    {
        DSRESULT result = out.WriteInt(m_Number);
        if (result == 0 && m_FailAfter == 0)
            return STREAM_ERROR;  // the object gives up half-way
        if (result == 0)
            result = out.WriteString(m_Text);
        if (result == 0)
            result = out.WriteByteArray(m_Bytes);
        return result;
    }
    DSRESULT Read(unsigned char format, CDataInputStream& in) override
    {
        if (format != 6)
            return MESSAGE_BADFORMAT;
        long number = 0;
        DSRESULT result = in.ReadInt(&number);
        if (result == 0)
            result = in.ReadString(&m_Text);
        if (result == 0)
            result = in.ReadByteArray(&m_Bytes);
        if (result == 0)
            m_Number = static_cast<int32_t>(number);
        return result;
    }
    CPersistentObject* CreateInstance() override { return new CNote(); }
    long GetWriteSize() override
    {
        return 4 + CDataOutputStream::GetStringSize(m_Text) + CDataOutputStream::GetByteArraySize(m_Bytes);
    }

    std::string Text() const
    {
        return m_Text ? CMGStringPtr<char>(*m_Text).GetPointer() : "<none>";
    }
    std::string ID() const
    {
        const CMGString<char>* id = GetPersistentID();
        return id ? CMGStringPtr<char>(*id).GetPointer() : "<none>";
    }
    void SetNumber(int32_t n) { SetField(m_Number, n); }
    void SetFlag(uint8_t f) { SetField(m_Flag, f); }
    void SetText(CMGString<char>* text) { SetField(m_Text, text); }

    int32_t m_Number;
    uint8_t m_Flag = 0;
    CMGString<char>* m_Text;
    CByteArray* m_Bytes;
    int m_FailAfter;
};

// A note indexed by its text.
class CKeyedNote : public CNote {
public:
    CKeyedNote() {}
    CKeyedNote(int32_t number, const char* text) : CNote(number, text) {}
    CPersistentObject* CreateInstance() override { return new CKeyedNote(); }
    void GetIndexKey(CMGString<char>** key) override
    {
        *key = m_Text ? new CMGString<char>(*m_Text) : nullptr;
    }
};

class StoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The daemon home exists (start-up makes it); the record root does
        // not, whichever test ran before in this process.
        for (const char* path : {"/home", "/home/user", "/home/user/.corvaned"})
            ASSERT_TRUE(mkdir(DevicePath(path).c_str(), 0775) == 0 || errno == EEXIST) << path;
        nftw(DevicePath("/home/user/.corvaned/qxm").c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }

    static std::string StoreDirectory(const std::string& store)
    {
        return DevicePath("/home/user/.corvaned/qxm") + "/" + store;
    }

    // Every file name in the store directory.
    static std::set<std::string> Files(const std::string& store)
    {
        std::set<std::string> names;
        DIR* directory = opendir(StoreDirectory(store).c_str());
        if (directory == nullptr)
            return names;
        while (struct dirent* entry = readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(directory);
        return names;
    }
};

#endif
