/*
 * Holds a list of messages and decides for each cargo whether it stays in memory or moves to a
 * record in m_Storage. AddToQueue looks for a queued counterpart and then either appends the
 * message, joins it to the queued one, drops it as a repeat or refuses it. Readers get pointers to
 * queued messages, with Load fetching recorded bytes on request and ReleaseCargo dropping them
 * again; RemoveAt and TakeAt undo the byte counts made on adding. Open or SetStorage has to come
 * before the first cargo that exceeds the budget. Budgets, recorded bytes and names are also
 * tracked in statics shared by all queues, so each queue must give back its share when it ends.
 */
#include "MessageQueue.h"

#include <glib.h>

#include "Assert.h"
#include "MemoryLimit.h"
#include "LinuxFileStorage.h"
#include "SpillRoom.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "MobileGateway/Messages/MessageQueue";

}  // namespace

uint64_t CMessageQueue::m_AllCacheSize = 0;
uint64_t CMessageQueue::m_AllSpilled = 0;
uint64_t CMessageQueue::m_SpillCap = CMessageQueue::kDefaultSpillCap;

// A multiset, because two live queues may carry the same name: when one ends, the name still
// counts as taken by the other.
std::multiset<std::string>& CMessageQueue::LiveNames()
{
    static std::multiset<std::string>* names = new std::multiset<std::string>();
    return *names;
}
CMemoryLimit::Provider CMemoryLimit::m_Provider = nullptr;
CSpillRoom::Provider CSpillRoom::m_Provider = nullptr;

CMessageQueue::CMessageQueue(const char* name, uint32_t requestedBudget) : m_Name(name)
{
    // The cast makes the product 64 bits wide, so a large memory limit cannot wrap.
    uint64_t ceiling = 4 * static_cast<uint64_t>(CMemoryLimit::Get());
    // A request is granted whole or not at all, so the sum may pass the ceiling once. With a
    // ceiling of 4000000 and 3900000 granted, a request for 500000 still gets all of it; the next
    // queue gets 0 and puts any cargo that is not empty into records.
    m_Budget = m_AllCacheSize < ceiling ? requestedBudget : 0;
    m_AllCacheSize += m_Budget;
    if (name != nullptr)
        LiveNames().insert(name);
}

CMessageQueue::~CMessageQueue()
{
    if (m_Storage) {
        m_Storage->DeleteAll();
        if (m_Storage->GetStorage())
            m_Storage->GetStorage()->DeleteStore();
    }
    m_Storage.reset();
    m_AllCacheSize -= m_Budget;
    // Takes what this queue still has in records out of the shared total; otherwise the other
    // queues would run into the spill cap too early.
    CountSpill(-static_cast<int64_t>(m_Spilled));
    m_Messages.DeleteAll();
    CMGStringPtr<char> name(m_Name);
    // Erasing through the iterator removes one entry only; erasing by name would also remove that
    // of another live queue with the same name.
    auto live = name.GetPointer() != nullptr ? LiveNames().find(name.GetPointer()) : LiveNames().end();
    if (live != LiveNames().end())
        LiveNames().erase(live);
}

DSRESULT CMessageQueue::Open()
{
    char* name = nullptr;
    m_Name.GetCopy(&name);
    // A record is only memory put aside for this run: the queue's index of
    // records lives in memory, and the next start deletes whatever a crash
    // left. A sync per spilled cargo would protect nothing anyone reads.
    std::unique_ptr<CLinuxFileStorage> files(new CLinuxFileStorage(CLinuxFileStorage::Durability::Scratch));
    DSRESULT result = files->Open(name);
    // The copy belongs to this method and is freed before the result is looked at, so a failed
    // open does not leak it.
    delete[] name;
    if (result != 0)
        return result;
    // The store is taken over only once it is open; after a failed open m_Storage stays as it was
    // and the unique_ptr destroys the new one.
    m_Storage.reset(new CObjectPersistentStorage(files.release()));
    return m_Storage->DeleteAll();
}

// Returns 0 when the bytes may go into a record. A refusal can empty the queue through
// EmptyOnRefusal, so after an error a caller must not touch any queued message it had looked up
// before.
DSRESULT CMessageQueue::CheckSpill(const CMessageHeader& header, uint32_t bytes)
{
    const char* refusal = nullptr;
    bool diskFull = false;
    // Reaching the cap exactly is allowed: with a cap of 1000 and 900 bytes recorded, 100 more
    // pass and 101 are refused. The cap is tested first, so a full disk is reported only when the
    // cap had room.
    if (m_AllSpilled + bytes > m_SpillCap) {
        refusal = "the records of all queues would pass their cap";
    } else if (bytes > CSpillRoom::Get()) {
        refusal = "the disk has no room for it above the low-disk threshold";
        diskFull = true;
    }
    if (refusal == nullptr)
        return 0;
    g_warning("Queue %s cannot store %u bytes of message %d: %s", CMGStringPtr<char>(m_Name).GetPointer(), bytes,
              static_cast<int>(header.m_Sequence), refusal);
    EmptyOnRefusal();
    // A full disk is the user's to act on, and is told as such wherever the
    // failure ends a sync.
    if (diskFull)
        return DSREPORT(kFile, __LINE__, STORAGE_DISKFULL);
    return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTWRITTEN);
}

// Changes the queue's own count and the shared one together, since the destructor relies on
// m_Spilled being this queue's part of m_AllSpilled. A negative value gives bytes back.
void CMessageQueue::CountSpill(int64_t bytes)
{
    if (bytes < 0) {
        const uint64_t gone = static_cast<uint64_t>(-bytes);
        // The counts are unsigned, so they stop at 0: taking 500 from 300 leaves 0 rather than
        // wrapping to a huge number that would block further records.
        m_Spilled = m_Spilled > gone ? m_Spilled - gone : 0;
        m_AllSpilled = m_AllSpilled > gone ? m_AllSpilled - gone : 0;
    } else {
        m_Spilled += static_cast<uint64_t>(bytes);
        m_AllSpilled += static_cast<uint64_t>(bytes);
    }
}

void CMessageQueue::EmptyOnRefusal()
{
    // The result of Clear is not passed on; the caller reports the refusal itself.
    if (m_CargoCap != 0 && !m_KeepOnRefusal)
        Clear();
}

// The persistent ID, not the presence of bytes, tells whether a cargo has a record: a recorded
// cargo that has been loaded has both. The byte counts depend on this distinction.
bool CMessageQueue::IsStored(const CMessage* msg)
{
    return msg->GetCargo()->GetPersistentID() != nullptr;
}

// A linear search that gives the first match, or -1 when no queued message has the sequence. The
// index holds only until the list changes.
long CMessageQueue::IndexOfSequence(SequenceNum sequence) const
{
    for (uint32_t i = 0; i < m_Messages.GetCount(); ++i) {
        CMessage* msg = nullptr;
        m_Messages.GetAt(i, msg);
        if (msg->GetHeader()->m_Sequence == sequence)
            return static_cast<long>(i);
    }
    return -1;
}

DSRESULT CMessageQueue::AddToQueue(CMessage*& msg)
{
    CORVANE_ASSERT(msg, kFile, __LINE__);
    CORVANE_ASSERT(msg->GetHeader(), kFile, __LINE__);
    CORVANE_ASSERT(msg->GetCargo(), kFile, __LINE__);
    if (msg->GetHeader()->m_Type == CMessageHeader::MSGTYPE_SYSTEM) {
        for (uint32_t i = 0; i < m_Messages.GetCount(); ++i) {
            CMessage* queued = nullptr;
            m_Messages.GetAt(i, queued);
            if (queued == msg) {
                // The queue already owns this very object, so the pointer is cleared without a
                // delete.
                msg = nullptr;
                return 0;
            }
        }
        return AddEntireToQueue(msg);
    }
    long index = IndexOfSequence(msg->GetHeader()->m_Sequence);
    if (index < 0)
        return AddEntireToQueue(msg);
    CMessage* existing = nullptr;
    m_Messages.GetAt(static_cast<uint32_t>(index), existing);
    const CMessageHeader& queued = *existing->GetHeader();
    const CMessageHeader& arriving = *msg->GetHeader();
    // Say the queued message holds 100 of 300 bytes from offset 0. A part at offset 100 is joined;
    // one at offset 0 with 100 of 300 bytes is a repeat and is destroyed; one at offset 50 is
    // refused and stays with the caller.
    if (queued.m_CurrentCargoSize == arriving.m_CargoOffset)
        return AddPartialToQueue(msg, existing);
    if (queued.m_CurrentCargoSize == arriving.m_CurrentCargoSize && queued.m_CargoOffset == arriving.m_CargoOffset &&
        queued.m_CargoSize == arriving.m_CargoSize) {
        delete msg;
        msg = nullptr;
        return 0;
    }
    return DSREPORT(kFile, __LINE__, MESSAGE_CARGOMISMATCH);
}

// On any refusal msg stays with the caller and keeps its pointer; it is cleared only after the
// message is in the list.
DSRESULT CMessageQueue::AddEntireToQueue(CMessage*& msg)
{
    const CMessageHeader& header = *msg->GetHeader();
    // The first part of a sequence is the only one that may start it.
    if (header.m_CargoOffset != 0) {
        g_warning("Message %d begins at offset %u; its first part is missing", static_cast<int>(header.m_Sequence),
                  header.m_CargoOffset);
        return DSREPORT(kFile, __LINE__, MESSAGE_CARGOMISMATCH);
    }
    if (m_CargoCap != 0 && header.m_CargoSize > m_CargoCap) {
        g_warning("Message %d announces %u bytes of cargo, more than %u", static_cast<int>(header.m_Sequence),
                  header.m_CargoSize, m_CargoCap);
        return DSREPORT(kFile, __LINE__, MESSAGE_CARGOMISMATCH);
    }
    // A first part must not carry more bytes than the total it announces, as the counts below are
    // based on that total.
    if (header.m_CurrentCargoSize > header.m_CargoSize)
        return DSREPORT(kFile, __LINE__, MESSAGE_CARGOMISMATCH);
    if (m_CargoCap != 0 && m_Queued + header.m_CargoSize > m_CargoCap) {
        // A stream that never ends (or never is read) would otherwise fill
        // memory and then the disk, message by message.
        if (m_KeepOnRefusal)
            g_warning("Queue %s would hold more than %u bytes of cargo: message %d is refused",
                      CMGStringPtr<char>(m_Name).GetPointer(), m_CargoCap, static_cast<int>(header.m_Sequence));
        else
            g_warning("Queue %s would hold more than %u bytes of cargo: its %u messages are dropped",
                      CMGStringPtr<char>(m_Name).GetPointer(), m_CargoCap, m_Messages.GetCount());
        EmptyOnRefusal();
        return DSREPORT(kFile, __LINE__, MESSAGE_CARGOMISMATCH);
    }
    // The announced total decides, not the bytes that have arrived, so a message kept in memory
    // has room for its later parts. With a budget of 1000 and 700 used, a total of 300 stays in
    // memory and one of 301 goes to a record.
    if (static_cast<uint64_t>(m_Budget) < m_Used + header.m_CargoSize) {
        if (!m_Storage)
            return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
        DSRESULT result = CheckSpill(header, header.m_CurrentCargoSize);
        if (result == 0)
            result = m_Storage->Write(*msg->GetCargo(), nullptr);
        if (result != 0)
            return result;
        // The bytes in memory are dropped only after the record has been written; until then they
        // are the only copy.
        msg->GetCargo()->DropBytes();
        CountSpill(header.m_CurrentCargoSize);
    } else {
        // The whole total is reserved at once, which is why AddPartialToQueue leaves m_Used and
        // m_Queued alone.
        m_Used += header.m_CargoSize;
    }
    m_Queued += header.m_CargoSize;
    m_Messages.Add(msg);
    msg = nullptr;
    return 0;
}

DSRESULT CMessageQueue::AddPartialToQueue(CMessage*& msg, CMessage* existing)
{
    CMessageHeader* existingHdr = existing->GetHeader();
    CMessageHeader* hdr = msg->GetHeader();
    CMessageCargo* existingCargo = existing->GetCargo();
    CMessageCargo* cargo = msg->GetCargo();
    CORVANE_ASSERT(existingHdr, kFile, __LINE__);
    CORVANE_ASSERT(hdr, kFile, __LINE__);
    CORVANE_ASSERT(existingCargo, kFile, __LINE__);
    CORVANE_ASSERT(cargo, kFile, __LINE__);
    if (hdr->m_CargoOffset != existingHdr->m_CurrentCargoSize)
        return DSREPORT(kFile, __LINE__, MESSAGE_CARGOMISMATCH);
    // A part may only fill in the total its sequence announced, or one
    // sequence number could grow until memory or disk is full.
    uint64_t end = static_cast<uint64_t>(hdr->m_CargoOffset) + hdr->m_CurrentCargoSize;
    // With 4000 bytes announced and 3000 held, a part of 1000 completes the message and one of
    // 1001 is refused. The end is summed in 64 bits: in 32 bits, offset 3000 plus size 4294967295
    // would wrap to 2999 and seem to fit.
    if (hdr->m_CargoSize != existingHdr->m_CargoSize || end > existingHdr->m_CargoSize) {
        g_warning("Part of message %d at %u (%u bytes of %u) does not fit the %u bytes announced",
                  static_cast<int>(hdr->m_Sequence), hdr->m_CargoOffset, hdr->m_CurrentCargoSize, hdr->m_CargoSize,
                  existingHdr->m_CargoSize);
        return DSREPORT(kFile, __LINE__, MESSAGE_CARGOMISMATCH);
    }
    bool stored = IsStored(existing);
    // Room is asked for the new part alone, as the bytes already in the record are counted. A
    // message kept in memory needs no check, its total being reserved.
    DSRESULT result = stored ? CheckSpill(*hdr, hdr->m_CurrentCargoSize) : 0;
    // Return at once: the refusal may have emptied the queue and destroyed the existing message.
    if (result != 0)
        return result;
    // The earlier bytes must be back in memory before the part is appended, because the record is
    // then written again with the whole joined cargo.
    result = Load(existing);
    if (result != 0)
        return result;
    const CByteArray* part = cargo->GetBytes();
    result = existingCargo->Append(part ? part->GetData() : nullptr, part ? part->GetLength() : 0,
                                   existingHdr->m_CargoSize > INT32_MAX ? static_cast<long>(INT32_MAX)
                                                                         : static_cast<long>(existingHdr->m_CargoSize));
    if (result == 0 && stored)
        result = m_Storage->Write(*existingCargo, nullptr);
    if (result != 0) {
        // The queued message stays as it was; the part stays with the caller.
        if (stored)
            existingCargo->DropBytes();
        return result;
    }
    // Called only once the join has succeeded, and while the joined bytes are still in memory.
    existing->CargoUpdated();
    if (stored) {
        existingCargo->DropBytes();
        // The part's header belongs to msg, so its size is counted before msg is deleted.
        CountSpill(hdr->m_CurrentCargoSize);
    }
    delete msg;
    msg = nullptr;
    return 0;
}

// Does nothing for a cargo that has no record or whose bytes are already in memory. Bytes read
// back are not added to m_Used and stay until ReleaseCargo, a removal or a later join.
DSRESULT CMessageQueue::Load(CMessage* msg)
{
    CMessageCargo* cargo = msg->GetCargo();
    if (!IsStored(msg) || cargo->GetBytes() != nullptr)
        return 0;
    if (!m_Storage)
        return DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
    return m_Storage->Read(*cargo);
}

DSRESULT CMessageQueue::GetFromQueue(SequenceNum sequence, CMessage** msg, bool load)
{
    if (msg == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *msg = nullptr;
    long index = IndexOfSequence(sequence);
    // An unknown sequence is no error: the result is 0 and *msg stays null, so callers have to
    // test the pointer as well.
    if (index < 0)
        return 0;
    CMessage* existingMessage = nullptr;
    m_Messages.GetAt(static_cast<uint32_t>(index), existingMessage);
    CORVANE_ASSERT(existingMessage->GetHeader(), kFile, __LINE__);
    CMessageCargo* existingCargo = existingMessage->GetCargo();
    CORVANE_ASSERT(existingCargo, kFile, __LINE__);
    if (load) {
        DSRESULT result = Load(existingMessage);
        if (result != 0)
            return result;
    }
    *msg = existingMessage;
    return 0;
}

DSRESULT CMessageQueue::FindDue(CMessage** msg, long interval, long* wait, bool load)
{
    if (msg == nullptr || wait == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *msg = nullptr;
    // With an empty queue *wait is left untouched, so the caller's own value stands.
    if (m_Messages.GetCount() == 0)
        return 0;
    *wait = interval;
    for (uint32_t i = 0; i < m_Messages.GetCount(); ++i) {
        CMessage* candidate = nullptr;
        m_Messages.GetAt(i, candidate);
        // The first due message in list order wins, even if a later one has been due for longer.
        // When loading it fails, the error is returned and *msg stays null.
        if (candidate->GetHeader()->IsDue(interval)) {
            if (load) {
                DSRESULT result = Load(candidate);
                if (result != 0)
                    return result;
            }
            *msg = candidate;
            return 0;
        }
        candidate->GetHeader()->TimeUntilDue(interval, *wait);
    }
    return 0;
}

DSRESULT CMessageQueue::GetAt(uint32_t index, CMessage** msg, bool load)
{
    if (msg == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *msg = nullptr;
    CMessage* found = nullptr;
    DSRESULT result = m_Messages.GetAt(index, found);
    if (result == 0 && load)
        result = Load(found);
    if (result == 0)
        *msg = found;
    return result;
}

// Undoes the counts of adding. For a message with 100 of 300 bytes received, a recorded one gives
// back 100 spilled and 300 queued bytes, one in memory gives back 300 used and 300 queued.
DSRESULT CMessageQueue::RemoveAt(long index)
{
    if (index == -1)
        return 0;
    CMessage* msg = nullptr;
    if (index < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    DSRESULT result = m_Messages.GetAt(static_cast<uint32_t>(index), msg);
    if (result != 0)
        return result;
    // Noted before the record is deleted, since the choice of count further down still depends on
    // it.
    const bool stored = IsStored(msg);
    if (stored) {
        // A record that cannot be deleted keeps its message queued, so
        // nothing refers to a record that is gone.
        result = m_Storage ? m_Storage->Delete(*msg->GetCargo()) : DSREPORT(kFile, __LINE__, STORAGE_CANNOTOPEN);
        if (result != 0)
            return result;
        CountSpill(-static_cast<int64_t>(msg->GetHeader()->m_CurrentCargoSize));
    }
    uint32_t size = msg->GetHeader()->m_CargoSize;
    if (!stored)
        m_Used = m_Used > size ? m_Used - size : 0;
    m_Queued = m_Queued > size ? m_Queued - size : 0;
    m_Messages.RemoveAt(static_cast<uint32_t>(index));
    // Taking the entry out of the list does not destroy the message, so that is done here;
    // pointers handed out earlier for it end with this line.
    delete msg;
    return 0;
}

DSRESULT CMessageQueue::RemoveSequence(SequenceNum sequence)
{
    long index = IndexOfSequence(sequence);
    return index < 0 ? 0 : RemoveAt(index);
}

DSRESULT CMessageQueue::Remove(CMessage*& msg)
{
    if (msg == nullptr)
        return 0;
    long index = -1;
    if (msg->GetHeader()->m_Type == CMessageHeader::MSGTYPE_SYSTEM) {
        for (uint32_t i = 0; i < m_Messages.GetCount() && index < 0; ++i) {
            CMessage* queued = nullptr;
            m_Messages.GetAt(i, queued);
            if (queued == msg)
                index = static_cast<long>(i);
        }
    } else {
        index = IndexOfSequence(msg->GetHeader()->m_Sequence);
    }
    // A message that is not queued is left alone: the caller keeps both the pointer and the
    // object.
    if (index < 0)
        return 0;
    // The queued object is looked up before RemoveAt destroys it, so the comparison below can tell
    // a separate copy, which must be deleted too, from the queued object itself.
    CMessage* queued = nullptr;
    m_Messages.GetAt(static_cast<uint32_t>(index), queued);
    CMessage* callers = msg;
    msg = nullptr;
    DSRESULT result = RemoveAt(index);
    if (callers != queued)
        delete callers;
    return result;
}

// Removes from the front until nothing is left. If a record cannot be deleted, the remaining
// messages are destroyed together, the counts are set back and the store is emptied in one go; the
// first error is returned although the queue is empty by then.
DSRESULT CMessageQueue::Clear()
{
    while (m_Messages.GetCount() > 0) {
        DSRESULT result = RemoveAt(0);
        if (result != 0) {
            m_Messages.DeleteAll();
            m_Used = 0;
            m_Queued = 0;
            // The messages were destroyed without RemoveAt, so their recorded bytes are given back
            // here, from the shared total as well.
            CountSpill(-static_cast<int64_t>(m_Spilled));
            if (m_Storage)
                m_Storage->DeleteAll();
            return result;
        }
    }
    return 0;
}

DSRESULT CMessageQueue::TakeAt(uint32_t index, CMessage*& msg)
{
    msg = nullptr;
    CMessage* queued = nullptr;
    DSRESULT found = m_Messages.GetAt(index, queued);
    if (found != 0)
        return found;
    const bool stored = IsStored(queued);
    if (stored) {
        // The cargo has to be in memory before its record goes, or its bytes would be lost.
        DSRESULT result = Load(queued);
        if (result == 0)
            result = m_Storage->Delete(*queued->GetCargo());
        if (result != 0) {
            // The message stays queued after a failure; this drops the bytes loaded for it and
            // clears only the local pointer.
            ReleaseCargo(queued);
            return result;
        }
        CountSpill(-static_cast<int64_t>(queued->GetHeader()->m_CurrentCargoSize));
    }
    const uint32_t size = queued->GetHeader()->m_CargoSize;
    if (!stored)
        m_Used = m_Used > size ? m_Used - size : 0;
    m_Queued = m_Queued > size ? m_Queued - size : 0;
    // The message leaves the list without being deleted, as it now belongs to the caller.
    m_Messages.RemoveAt(index);
    msg = queued;
    return 0;
}

void CMessageQueue::ReleaseCargo(CMessage*& msg)
{
    // A cargo without a record keeps its bytes, since memory holds their only copy. The caller's
    // pointer is cleared either way, and the message stays in the queue.
    if (msg && IsStored(msg))
        msg->GetCargo()->DropBytes();
    msg = nullptr;
}

bool CMessageQueue::HasMessageWithTag(const void* tag) const
{
    for (uint32_t i = 0; i < m_Messages.GetCount(); ++i) {
        CMessage* msg = nullptr;
        m_Messages.GetAt(i, msg);
        // Tags are compared by address; equal contents at another address do not match.
        if (msg->GetTag() == tag)
            return true;
    }
    return false;
}

bool CMessageQueue::HasMessageForGID(const CMGString<char>* gid) const
{
    for (uint32_t i = 0; i < m_Messages.GetCount(); ++i) {
        CMessage* msg = nullptr;
        m_Messages.GetAt(i, msg);
        CMessageHeader* hdr = msg->GetHeader();
        CORVANE_ASSERT(hdr, kFile, __LINE__);
        if (CMGString<char>::EqualsOptional(hdr->GetGID(), gid))
            return true;
    }
    return false;
}

bool CMessageQueue::HasMatchingStatus(const CMessageStatus& status) const
{
    for (uint32_t i = 0; i < m_Messages.GetCount(); ++i) {
        CMessage* msg = nullptr;
        m_Messages.GetAt(i, msg);
        if (msg->GetHeader()->HasMatchingStatus(status))
            return true;
    }
    return false;
}

// Sets the send time and send count of each queued message back to 0. Order, cargo, records and
// byte counts are not touched.
void CMessageQueue::ResetSendState()
{
    for (uint32_t i = 0; i < m_Messages.GetCount(); ++i) {
        CMessage* msg = nullptr;
        m_Messages.GetAt(i, msg);
        msg->GetHeader()->m_LastSendTime = 0;
        msg->GetHeader()->m_SendCount = 0;
    }
}
