/*
 * Turns queued inbound messages into one readable stream. Open makes the first message current,
 * SetMessage has Decode decrypt and inflate its cargo, and the read methods consume that through
 * SkipReadMessages, which steps to the next message once the current one is used up. NextMessage
 * takes a finished message out of the store before TakeNext asks for another. Reads, draining and
 * handing over the rest share the current message, its position and the ended, awaiting and
 * failure states, so Open comes before any of them.
 */
#include "MessageInputStream.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

const char kFile[] = "client_common/MobileGateway/Messages/MessageInputStream";

}  // namespace

CMessageInputStream::CMessageInputStream(CMessageStore* store, CCryptableMG* security,
                                         CCompressable* inflater, int32_t startMode)
    : m_Store(store),
      m_Security(security),
      m_Inflater(inflater),
      m_StartMode(startMode),
      m_Ended(false),
      m_Message(nullptr),
      m_Bytes(nullptr),
      m_Position(0),
      m_End(0),
      m_EndOfSession(false),
      m_EndOfGlobalSession(false),
      m_EndOfStream(false),
      m_Awaiting(false),
      m_Failure(0)
{
}

CMessageInputStream::~CMessageInputStream()
{
    ReleaseBytes();
    // A message still current has not been taken from the queue by TakeCurrent, so just its cargo
    // is released here.
    if (m_Message != nullptr)
        m_Store->ReleaseInboundCargo(m_Message);
}

void CMessageInputStream::ReleaseBytes()
{
    // What the inflater made is the stream's to delete; a stream that took
    // the rest of another may end after the inflater has gone.
    delete m_Bytes;
    // Clearing the pointer lets this be called again, as SetMessage does right after NextMessage.
    m_Bytes = nullptr;
    m_Position = m_End = 0;
}

DSRESULT CMessageInputStream::Open()
{
    if (m_Store == nullptr || m_Security == nullptr || m_Inflater == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    CMessage* next = nullptr;
    DSRESULT result = m_Store->NextInbound(&next);
    if (result != 0)
        return result;
    // A refused message does not become current and the stream is not marked ended, so Open can be
    // tried again later.
    if (next == nullptr ||
        (m_StartMode == kWholeStream &&
         !(next->GetHeader()->m_SequenceFlags & CMessageHeader::BEGIN_STREAM))) {
        m_Store->ReleaseInboundCargo(next);
        return MESSAGE_NOTREADY;
    }
    return SetMessage(next, true);
}

DSRESULT CMessageInputStream::SetMessage(CMessage* msg, bool decode)
{
    ReleaseBytes();
    if (m_Message != nullptr) {
        CMessage* previous = m_Message;
        m_Message = nullptr;
        m_Store->ReleaseInboundCargo(previous);
    }
    if (msg == nullptr) {
        m_Ended = true;
        return 0;
    }
    // The end flags are noted before decoding, so they count even when the message is being
    // drained or its cargo turns out unreadable.
    const uint32_t flags = msg->GetHeader()->m_SequenceFlags;
    if (flags & CMessageHeader::END_SESSION)
        m_EndOfSession = true;
    if (flags & CMessageHeader::END_GLOBALSESSION)
        m_EndOfGlobalSession = true;
    m_Message = msg;
    if (!decode)
        return 0;
    DSRESULT result = Decode(msg);
    if (result != 0) {
        // The message stays current, so that draining removes it.
        m_Failure = result;
        // With the position and end both 0 there is nothing to read, and the stored failure stops
        // SkipReadMessages from stepping past this message.
        ReleaseBytes();
        return result;
    }
    m_Position = 0;
    m_End = m_Bytes->GetLength();
    return 0;
}

DSRESULT CMessageInputStream::Decode(const CMessage* msg)
{
    const CByteArray* cargo = msg->GetCargo()->GetBytes();
    // Empty cargo skips decryption and inflation but still gets an array, because SetMessage asks
    // m_Bytes for its length.
    if (cargo == nullptr || cargo->GetLength() == 0) {
        m_Bytes = new CByteArray();
        return 0;
    }
    CByteArray* decrypted = nullptr;
    if (msg->GetHeader()->m_Encryption != 0) {
        DSRESULT result = m_Security->DecryptMG(cargo, decrypted, msg->GetHeader()->m_SecuritySequence);
        if (result != 0) {
            delete decrypted;
            return result;
        }
    } else {
        // The copy makes decrypted ours in both branches, so a single delete after inflating is
        // right for either.
        decrypted = new CByteArray(*cargo);
    }
    CByteArray* inflated = nullptr;
    DSRESULT result = m_Inflater->Decompress(decrypted, inflated, kMaxInflatedCargo);
    delete decrypted;
    // Success without an output array is turned into an error, since the caller uses the array
    // without checking it.
    if (result == 0 && inflated == nullptr)
        result = DSREPORT(kFile, __LINE__, COMPRESSION_FAILURE);
    if (result != 0) {
        if (inflated != nullptr)
            m_Inflater->FreeDecompressed(inflated);
        return result;
    }
    m_Bytes = inflated;
    return 0;
}

DSRESULT CMessageInputStream::NextMessage(bool decode)
{
    if (m_Message == nullptr)
        return 0;
    // The flag is read first because the message is not to be touched once TakeCurrent has had it.
    const bool endOfStream = (m_Message->GetHeader()->m_SequenceFlags & CMessageHeader::END_STREAM) != 0;
    ReleaseBytes();
    CMessage* read = m_Message;
    // Cleared before the store takes the message, so that SetMessage does not release its cargo a
    // second time.
    m_Message = nullptr;
    DSRESULT result = m_Store->TakeCurrent(read);
    if (result != 0) {
        m_Ended = true;
        return result;
    }
    // After END_STREAM the store is not asked for more: what is queued next belongs to another
    // stream.
    if (endOfStream) {
        m_EndOfStream = true;
        return SetMessage(nullptr, decode);
    }
    return TakeNext(decode);
}

DSRESULT CMessageInputStream::TakeNext(bool decode)
{
    CMessage* next = nullptr;
    DSRESULT result = m_Store->NextInbound(&next);
    if (result != 0) {
        m_Store->ReleaseInboundCargo(next);
        m_Awaiting = false;
        m_Ended = true;
        return result;
    }
    // Read in part, a message would end short, its later parts taken for
    // repeats of a message read already.
    if (next != nullptr && CMessageStore::IsInParts(*next) && m_Store->AwaitsMore()) {
        m_Store->ReleaseInboundCargo(next);
        next = nullptr;
    }
    // Worked out afresh on each call, so the wait ends when a message arrives or the store expects
    // no more. While waiting, m_Ended stays false.
    m_Awaiting = next == nullptr && m_Store->AwaitsMore();
    if (m_Awaiting)
        return 0;
    // Asked last, so messages queued ahead of the refused one are still delivered first.
    if (next == nullptr && m_Store->FeedFailure() != 0) {
        // What should have come next was refused on its way here.
        m_Failure = m_Store->FeedFailure();
        m_Ended = true;
        return m_Failure;
    }
    // A null message here ends the stream without END_STREAM having been seen, so IsComplete stays
    // false.
    return SetMessage(next, decode);
}

DSRESULT CMessageInputStream::SkipReadMessages()
{
    // This loops because a message may have empty cargo: its position and end are both 0, so it is
    // passed at once.
    while (m_Failure == 0) {
        DSRESULT result = 0;
        if (m_Awaiting)
            result = TakeNext(true);
        else if (m_Message != nullptr && m_Position >= m_End)
            result = NextMessage(true);
        else
            break;
        if (result != 0)
            return result;
        // Waiting is not an error here; callers tell it from the end of the stream by m_Awaiting.
        if (m_Awaiting)
            return 0;
    }
    return m_Failure;
}

DSRESULT CMessageInputStream::Drain()
{
    DSRESULT first = 0;
    // Each pass takes the current message out, so the loop stops at the end of the stream or where
    // the next message has yet to arrive. The first error is the one reported.
    while (m_Message != nullptr) {
        DSRESULT result = NextMessage(false);
        if (result != 0 && first == 0)
            first = result;
        if (result != 0 && m_Message == nullptr)
            break;
    }
    return first;
}

std::unique_ptr<CMGInputStream> CMessageInputStream::TakeRest()
{
    // There is something to hand over only while a decoded message is current.
    if (m_Failure != 0 || m_Message == nullptr || m_Bytes == nullptr)
        return nullptr;
    std::unique_ptr<CMessageStore> own(new CMessageStore());
    uint32_t ends = 0;
    // On failure this stream's own fields are still as they were, so it can go on being read.
    if (m_Store->HandOverInbound(m_Message->GetHeader()->m_Sequence, *own, &ends) != 0)
        return nullptr;
    // The raw pointer passed here stays valid after the move below, which changes the store's
    // owner and not its address.
    std::unique_ptr<CMessageInputStream> rest(new CMessageInputStream(own.get(), m_Security, m_Inflater, m_StartMode));
    rest->m_OwnStore = std::move(own);
    // The current message goes on where it was read to; it is the handed
    // over queue's now.
    rest->m_Message = m_Message;
    rest->m_Bytes = m_Bytes;
    rest->m_Position = m_Position;
    rest->m_End = m_End;
    // Both pointers are cleared so that the decoded bytes have one owner and this stream's
    // destructor leaves the message alone.
    m_Message = nullptr;
    m_Bytes = nullptr;
    m_Position = m_End = 0;
    if (ends & CMessageHeader::END_SESSION)
        m_EndOfSession = true;
    if (ends & CMessageHeader::END_GLOBALSESSION)
        m_EndOfGlobalSession = true;
    if (ends & CMessageHeader::END_STREAM)
        m_EndOfStream = true;
    // To its own reader this stream is now over; it also counts as complete if END_STREAM was
    // among the flags handed over.
    m_Ended = true;
    return std::unique_ptr<CMGInputStream>(rest.release());
}

bool CMessageInputStream::IsWhole()
{
    if (m_Message == nullptr)
        return !m_Awaiting;
    bool queued = false;
    // If the store cannot answer, the stream counts as not whole.
    return m_Store->IsStreamQueued(m_Message->GetHeader()->m_Sequence, &queued) == 0 && queued;
}

bool CMessageInputStream::AtEnd()
{
    // Between messages m_Ended decides, so a stream that is waiting is not reported as at its end.
    return m_Message != nullptr ? m_Position >= m_End : m_Ended;
}

template <typename Sink>
DSRESULT CMessageInputStream::ReadAcross(long len, long* got, Sink sink)
{
    if (got == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *got = 0;
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    // Asked for 10 bytes with messages of 4 and 8, the first pass gives 4 and the second 6,
    // leaving the position at 6 of 8. On an early return *got still tells how many bytes were
    // delivered.
    while (len > 0) {
        DSRESULT result = SkipReadMessages();
        if (result != 0)
            return result;
        if (m_Message == nullptr)
            return m_Awaiting ? MESSAGE_NOTREADY : 0;
        const long n = std::min(len, m_End - m_Position);
        sink(m_Bytes->GetData() + m_Position, n);
        m_Position += n;
        *got += n;
        len -= n;
    }
    // A read that ends a message moves on, so that the end of the stream
    // shows at once.
    return SkipReadMessages();
}

DSRESULT CMessageInputStream::Read(unsigned char* buffer, long len, long* got)
{
    if (buffer == nullptr && len > 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    unsigned char* at = buffer;
    // The pointer is captured by reference, so each message's bytes land right behind those of the
    // one before.
    return ReadAcross(len, got, [&at](const unsigned char* bytes, long n) {
        memcpy(at, bytes, n);
        at += n;
    });
}

DSRESULT CMessageInputStream::ReadPtr(const unsigned char** data, long len, long* got)
{
    if (data == nullptr || got == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *data = nullptr;
    *got = 0;
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    DSRESULT result = SkipReadMessages();
    if (result == 0 && m_Message == nullptr && m_Awaiting)
        result = MESSAGE_NOTREADY;
    if (result != 0 || m_Message == nullptr)
        return result;
    const long n = std::min(len, m_End - m_Position);
    *data = m_Bytes->GetData() + m_Position;
    // The stream does not move on here even if the message is used up: that would delete the bytes
    // the caller was just given. The pointer holds until a later call moves on, and a range is cut
    // at the end of the current message.
    m_Position += n;
    *got = n;
    return 0;
}

DSRESULT CMessageInputStream::Read(CByteArray* array, long len, long* got)
{
    if (array == nullptr || got == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *got = 0;
    if (len < 0)
        return DSREPORT(kFile, __LINE__, SYSTEM_INDEXOUTOFRANGE);
    DSRESULT result = SkipReadMessages();
    if (result != 0)
        return result;
    // A range that ends exactly at the message's end takes the copying path, because ReadAcross
    // then steps to the next message. With position 2, length 3 and end 5, 5 < 5 fails and the
    // bytes are copied.
    if (m_Message != nullptr && m_Position + len < m_End) {
        result = array->AssignRange(*m_Bytes, m_Position, len);
        if (result != 0)
            return result;
        m_Position += len;
        *got = len;
        return 0;
    }
    // The length comes from the data: the copy grows with what arrives.
    std::vector<unsigned char> copy;
    result = ReadAcross(len, got, [&copy](const unsigned char* bytes, long n) {
        copy.insert(copy.end(), bytes, bytes + n);
    });
    // The array receives what arrived even when the read ended with an error.
    array->ReplaceAndCopyBytes(copy.data(), static_cast<long>(copy.size()));
    return result;
}

int CMessageInputStream::PeekByte()
{
    if (SkipReadMessages() != 0 || m_Message == nullptr)
        return -1;
    // After a successful skip a current message has at least one byte left, so the index is in
    // range. The byte is unsigned, so 0xFF gives 255 and is distinct from -1.
    return m_Bytes->GetData()[m_Position];
}

int CMessageInputStream::ReadNextByte()
{
    unsigned char byte = 0;
    long got = 0;
    // An error met while moving on after the byte was delivered does not discard the byte.
    if (Read(&byte, 1, &got) != 0 && got == 0)
        return -1;
    return got == 1 ? byte : -1;
}

// The end of the stream, a wait and a failure all show as -1 in *byte, with a result of 0.
DSRESULT CMessageInputStream::ReadByte(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *byte = ReadNextByte();
    return 0;
}

// Like ReadByte but without advancing within the message, though it may step past used-up messages
// to find the byte.
DSRESULT CMessageInputStream::Peek(long* byte)
{
    if (byte == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    *byte = PeekByte();
    return 0;
}
