#ifndef CORVANE_TESTS_MG_MESSAGES_QUEUETESTSUPPORT_H
#define CORVANE_TESTS_MG_MESSAGES_QUEUETESTSUPPORT_H

// Queue tests: a device memory limit held for one test, messages of given
// placement, and a file store whose writes or deletes can be made to fail.
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "DevicePath.h"
#include "LinuxFileStorage.h"
#include "MemoryLimit.h"
#include "Message.h"
#include "MessageQueue.h"
#include "SpillRoom.h"

// The daemon makes its home at start; record stores live beneath it.
inline bool MakeDaemonHome()
{
    for (const char* path : {"/home", "/home/user", "/home/user/.corvaned"}) {
        if (mkdir(DevicePath(path).c_str(), 0775) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

class TestMemoryLimit {
public:
    explicit TestMemoryLimit(uint32_t limit)
    {
        Value() = limit;
        CMemoryLimit::SetProvider([] { return Value(); });
    }
    ~TestMemoryLimit() { CMemoryLimit::SetProvider(nullptr); }

private:
    static uint32_t& Value()
    {
        static uint32_t value = 0;
        return value;
    }
};

// The queues' shared spill cap and the disk room above the low-disk
// threshold, held for one test.
class TestSpillLimits {
public:
    explicit TestSpillLimits(uint64_t cap, uint64_t room = UINT64_MAX)
    {
        CMessageQueue::m_SpillCap = cap;
        SetRoom(room);
        CSpillRoom::SetProvider([] { return Room(); });
    }
    ~TestSpillLimits()
    {
        CMessageQueue::m_SpillCap = CMessageQueue::kDefaultSpillCap;
        CSpillRoom::SetProvider(nullptr);
    }
    void SetRoom(uint64_t room) { Room() = room; }

private:
    static uint64_t& Room()
    {
        static uint64_t room = 0;
        return room;
    }
};

// A stream message: part of `length` bytes (each byte `fill`) at offset, of
// a sequence with cargoSize bytes in all.
inline CMessage* MakePart(SequenceNum sequence, uint32_t offset, uint32_t cargoSize, long length,
                          unsigned char fill = 'a')
{
    CMessageHeader* header = new CMessageHeader();
    header->m_Sequence = sequence;
    header->m_CargoOffset = offset;
    header->m_CargoSize = cargoSize;
    CByteArray* bytes = nullptr;
    if (length > 0) {
        bytes = new CByteArray(length);
        for (long i = 0; i < length; ++i)
            bytes->SetAt(i, static_cast<unsigned char>(fill + (offset + i) % 16));
    }
    CMessageCargo* cargo = new CMessageCargo(bytes);
    return new CMessage(header, cargo);
}

inline CMessage* MakeWhole(SequenceNum sequence, long length)
{
    return MakePart(sequence, 0, static_cast<uint32_t>(length), length);
}

inline CMessage* MakeSystem()
{
    CMessageHeader* header = new CMessageHeader();
    header->m_Type = CMessageHeader::MSGTYPE_SYSTEM;
    CMessageCargo* cargo = new CMessageCargo();
    return new CMessage(header, cargo);
}

class FlakyStorage : public CLinuxFileStorage {
public:
    DSRESULT DeleteRecord(CMGString<char>* id) override
    {
        return m_FailDelete ? STORAGE_RECORDNOTDELETED : CLinuxFileStorage::DeleteRecord(id);
    }
    DSRESULT CreateRecordOutput(CMGString<char>** id, long sizeHint, CStorageOutputStream** out,
                                bool append) override
    {
        if (m_FailWrite)
            return STORAGE_RECORDNOTWRITTEN;
        return CLinuxFileStorage::CreateRecordOutput(id, sizeHint, out, append);
    }

    bool m_FailDelete = false;
    bool m_FailWrite = false;
};

// The number of records in the named store, as the file store sees it.
inline long RecordCount(const char* store)
{
    CLinuxFileStorage storage;
    long n = -1;
    if (storage.Open(store) == 0)
        storage.Count(&n);
    return n;
}

#endif
