/*
 * Holds a byte array in one of three places: a memory buffer, a spill file that the value owns, or
 * a list of files it only refers to. read picks memory or a spill file by length, while set_data,
 * setFileName and setFileList pick directly; all of them call clear first, which removes a spill
 * file held before. m_elements_count is the length in every case, and write checks it against what
 * the files really yield. The free functions at the end create spill files, check the disk room
 * before they grow and sweep up those left behind.
 */
#include "ByteArrayVariant.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "Assert.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "SpillRoom.h"
#include "StreamUtils.h"

namespace {

const char kFile[] = "protocol/ByteArrayVariant";
// Files with either prefix are open to deletion by SweepSpillFiles; a new prefix has to be added
// to IsSpillName too.
const char kSpillPrefix[] = "mg";
const char kCopyPrefix[] = "mg_copy";

// Only grows: removing a spill file does not lower it.
uint64_t s_Spilled = 0;

std::string SpillDirectory()
{
    return DevicePath("/var/tmp");
}

// A fresh unique file from the prefix, created empty; its path.
std::string MakeUniqueFile(const char* prefix, int* fd)
{
    const std::string directory = SpillDirectory();
    // mkstemp overwrites the six X in place, so path then holds the real name. It creates and
    // opens the file in one step, so two callers never get the same one.
    std::string path = directory + "/" + prefix + "XXXXXX";
    *fd = mkstemp(&path[0]);
    // No descriptor or no room is this device's trouble, not the data's:
    // the failure says so.
    if (*fd < 0)
        throw std::runtime_error("cannot make a spill file in " + directory + ": " + strerror(errno));
    return path;
}

bool IsSpillName(const char* name)
{
    // mkstemp puts six characters of [A-Za-z0-9] after the prefix.
    size_t length = strlen(name);
    // The longer prefix is tested first because its names also begin with the shorter one. A
    // copy's name has 7 + 6 = 13 characters; measured against mg it would need 2 + 6 = 8 and be
    // missed.
    size_t prefix = strncmp(name, kCopyPrefix, strlen(kCopyPrefix)) == 0 ? strlen(kCopyPrefix)
                    : strncmp(name, kSpillPrefix, strlen(kSpillPrefix)) == 0 ? strlen(kSpillPrefix)
                                                                              : 0;
    if (prefix == 0 || length != prefix + 6)
        return false;
    for (size_t i = prefix; i < length; ++i)
        if (!isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

CByteArrayVariant::CByteArrayVariant() : CArrayVariant(VariantType::ByteArray, 1) {}

CByteArrayVariant::CByteArrayVariant(const unsigned char* data, int32_t length)
    : CByteArrayVariant()
{
    set_data(data, length);
}

// Delegating first means the object counts as constructed before the copy starts, so if the
// assignment throws, the destructor still runs.
CByteArrayVariant::CByteArrayVariant(const CByteArrayVariant& other) : CByteArrayVariant()
{
    *this = other;
}

CByteArrayVariant::~CByteArrayVariant()
{
    clear();
}

// Leaves m_elements_count alone: read, set_data and operator= reset it themselves. Files in
// m_fileList are forgotten, not removed.
void CByteArrayVariant::clear()
{
    // A spill file belongs to this value alone: dropping its name without
    // removing it would leave it in /var/tmp for good.
    if (!m_data && !m_fileName.empty())
        unlink(m_fileName.c_str());
    m_data.reset();
    m_fileName.clear();
    m_fileList.clear();
}

void CByteArrayVariant::set_data(const unsigned char* data, int32_t length)
{
    CORVANE_ASSERT(length >= 0, kFile, __LINE__);
    // The old buffer is freed before the copy, so data must not point into this value. The count
    // is zeroed before the allocation, so a failing new leaves a consistent empty value.
    clear();
    m_elements_count = 0;
    if (length > 0) {
        m_data.reset(new unsigned char[static_cast<size_t>(length)]);
        memcpy(m_data.get(), data, static_cast<size_t>(length));
        m_elements_count = length;
    }
}

// The value takes the file over: a later clear or the destructor unlinks it. As clear runs first
// here too, path must not name the file already held. The count stays as it was.
void CByteArrayVariant::setFileName(const std::string& path)
{
    clear();
    m_fileName = path;
}

// The files remain the caller's and are never unlinked here. The count is not derived from them,
// and write throws unless it equals their total size.
void CByteArrayVariant::setFileList(const std::vector<std::string>& paths)
{
    clear();
    m_fileList = paths;
}

CByteArrayVariant& CByteArrayVariant::operator=(const CByteArrayVariant& other)
{
    if (this == &other)
        return *this;
    // The old content goes first, so a copy that fails leaves this value empty with a count of 0.
    clear();
    m_elements_count = 0;
    m_element_size = other.m_element_size;
    if (!other.m_fileList.empty()) {
        m_fileList = other.m_fileList;
    } else if (!other.m_data && !other.m_fileName.empty()) {
        // Only the fresh name is wanted: the link takes it over.
        int fd;
        std::string name = MakeUniqueFile(kCopyPrefix, &fd);
        close(fd);
        // link refuses a name that exists, so the placeholder has to go before it.
        unlink(name.c_str());
        // A hard link gives the copy its own name for the same bytes without copying them. Each
        // value unlinks just its own name, and the data lasts until the last name is gone.
        if (link(other.m_fileName.c_str(), name.c_str()) != 0)
            ThrowMalformed();
        m_fileName = name;
    } else if (other.m_data) {
        set_data(other.m_data.get(), other.m_elements_count);
    }
    m_elements_count = other.m_elements_count;
    return *this;
}

unsigned char CByteArrayVariant::operator[](int32_t i) const
{
    // Only bytes held in memory can be indexed; a spilled or listed value throws for every index.
    if (!m_data || i < 0 || i >= m_elements_count)
        ThrowMalformed();
    return m_data[static_cast<size_t>(i)];
}

bool CByteArrayVariant::operator==(const CByteArrayVariant& other) const
{
    if (m_elements_count != other.m_elements_count || m_element_size != other.m_element_size)
        return false;
    if (m_data && other.m_data)
        return memcmp(m_data.get(), other.m_data.get(), static_cast<size_t>(m_elements_count)) == 0;
    // Files are compared by name and never opened, and a value in memory is unequal to one in a
    // file whatever the bytes.
    return !m_data && !other.m_data && m_fileName == other.m_fileName &&
           m_fileList == other.m_fileList;
}

int CByteArrayVariant::getSize() const
{
    // No file is opened for this: 300 bytes give 6 + 300 = 306 wherever they are held.
    return CheckedSize(static_cast<size_t>(getHeaderSize()) +
                       static_cast<size_t>(m_elements_count > 0 ? m_elements_count : 0));
}

void CByteArrayVariant::read(CMGInputStream& in)
{
    clear();
    m_elements_count = 0;
    try {
        readHeader(in);
        if (m_elements_count > 0 && m_element_size != 1)
            RefuseElementSize("Error.. Invalid Variant \n");
        if (m_elements_count > kMemoryLimit) {
            int fd;
            // The name is stored as soon as the file exists, so that the outer catch can remove it
            // through clear.
            m_fileName = MakeUniqueFile(kSpillPrefix, &fd);
            FILE* file = fdopen(fd, "wb");
            if (file == nullptr) {
                // Saved first because close may change errno.
                const int error = errno;
                close(fd);
                throw std::runtime_error("cannot write the spill file " + m_fileName + ": " + strerror(error));
            }
            std::vector<unsigned char> piece(static_cast<size_t>(kChunk));
            int32_t left = m_elements_count;
            bool written = true;
            try {
                while (left > 0 && written) {
                    // With two and a half chunks to go, the pieces are kChunk, kChunk and the
                    // remaining half, so memory use stays at one chunk however long the array is.
                    size_t n = static_cast<size_t>(left < kChunk ? left : kChunk);
                    ReadExact(in, piece.data(), n);
                    // Asked anew for each piece, so the answer reflects the disk at that moment
                    // and not when the read began.
                    CheckSpillRoom(m_fileName, n);
                    written = fwrite(piece.data(), 1, n, file) == n;
                    left -= static_cast<int32_t>(n);
                }
            } catch (...) {
                // fdopen gave the descriptor to file, a plain pointer that nothing else closes.
                // The rethrow reaches the outer catch, which removes the file.
                fclose(file);
                throw;
            }
            // fclose stands first so that it runs even after a failed write. Its result counts as
            // well, since buffered bytes may reach the disk only now.
            if (fclose(file) != 0 || !written)
                throw std::runtime_error("cannot write the spill file " + m_fileName + ": " + strerror(errno));
        } else if (m_elements_count > 0) {
            m_data.reset(new unsigned char[static_cast<size_t>(m_elements_count)]);
            ReadExact(in, m_data.get(), static_cast<size_t>(m_elements_count));
        }
    } catch (...) {
        // A partial spill file goes at once, not when the value dies.
        clear();
        m_elements_count = 0;
        // readHeader may have stored the refused size from the wire.
        m_element_size = 1;
        throw;
    }
}

void CByteArrayVariant::OpenSpill(std::ifstream& file) const
{
    file.open(m_fileName, std::ios::binary);
    if (!file)
        ThrowMalformed();
}

void CByteArrayVariant::write(CMGOutputStream& out) const
{
    if (m_data) {
        writeHeader(out);
        WriteBytes(out, m_data.get(), static_cast<size_t>(m_elements_count));
    } else if (!m_fileName.empty()) {
        std::ifstream file;
        OpenSpill(file);
        // Written after the spill file is open, so a missing file fails before anything goes out.
        writeHeader(out);
        // The file may have been shortened outside the daemon.
        if (CopyStreamToOutput(out, file, kChunk) != m_elements_count)
            ThrowMalformed();
    } else if (!m_fileList.empty()) {
        // The length leaves before the files are read, so a mismatch shows only when part of the
        // value is already out; after an exception the output is incomplete.
        writeHeader(out);
        // The files are the device's own mail: one that does not read whole
        // fails the message instead of sending it cut.
        int64_t total = 0;
        for (const std::string& path : m_fileList) {
            std::ifstream file(path, std::ios::binary);
            if (!file)
                throw CUnreadableFile("cannot open " + path);
            total += CopyStreamToOutput(out, file, kChunk);
            if (file.bad())
                throw CUnreadableFile("cannot read " + path + " whole");
        }
        // Files of 100 and 50 bytes need a count of 150.
        if (total != m_elements_count)
            throw CUnreadableFile("the attachment files hold " + std::to_string(total) + " bytes, not " +
                                  std::to_string(m_elements_count));
    } else {
        writeHeader(out);
    }
}

std::string CByteArrayVariant::toString() const
{
    std::string text = "[ ByteArray: c=" + std::to_string(m_elements_count);
    if (!m_data && !m_fileName.empty())
        return text + " file= " + m_fileName + " ]";
    if (!m_fileList.empty())
        return text + " filecount = " + std::to_string(m_fileList.size()) + " ]";
    text += " d='";
    for (int32_t i = 0; m_data && i < m_elements_count; ++i) {
        unsigned char c = m_data[static_cast<size_t>(i)];
        // The bytes 104 and 10 print as h and a: letters as they are, the rest in hex without a
        // leading zero. The dump is for reading and cannot be turned back into bytes.
        if (isalpha(c)) {
            text += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%x", c);
            text += hex;
        }
        text += ' ';
    }
    return text + "']";
}

int CByteArrayVariant::writeToFile(const std::string& path, int32_t offset, int32_t length) const
{
    // The daemon home's files are never written through a link.
    std::ofstream target;
    if (!DaemonHome::OpenStream(path, O_WRONLY | O_CREAT | O_TRUNC, target, std::ios::binary | std::ios::trunc))
        ThrowMalformed();
    // The sum is made in 64 bits, because an offset near the int32_t limit plus a length would
    // overflow 32.
    if (offset < 0 || length < 0 ||
        static_cast<int64_t>(offset) + length > static_cast<int64_t>(m_elements_count))
        ThrowMalformed();
    if (m_data) {
        target.write(reinterpret_cast<const char*>(m_data.get()) + offset, length);
        target.flush();
        if (!target)
            ThrowMalformed();
        return 0;
    }
    if (!m_fileName.empty()) {
        std::ifstream file;
        OpenSpill(file);
        // Trouble with reading the spilled bytes returns -1, while trouble with the target throws.
        if (!file.seekg(offset))
            return -1;
        int result = CopyStream(file, target, length, kChunk) == 0 ? 0 : -1;
        // Buffered bytes may fail only when flushed, so the stream is tested after this.
        target.flush();
        if (!target)
            ThrowMalformed();
        return result;
    }
    return 0;
}

std::unique_ptr<unsigned char[]> CByteArrayVariant::allocBuf(int32_t& length) const
{
    CORVANE_ASSERT(m_elements_count >= 0, kFile, __LINE__);
    // Set before anything can fail, so length is 0 whenever no buffer is returned. A value that
    // only lists files gives null as well.
    length = 0;
    if (m_elements_count < 1 || (!m_data && m_fileName.empty()))
        return nullptr;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<size_t>(m_elements_count)]);
    if (m_data) {
        memcpy(bytes.get(), m_data.get(), static_cast<size_t>(m_elements_count));
    } else {
        std::ifstream file;
        OpenSpill(file);
        // read fails when it gets fewer bytes than asked, so a shortened file throws and never
        // yields a partly filled buffer.
        if (!file.read(reinterpret_cast<char*>(bytes.get()), m_elements_count))
            ThrowMalformed();
    }
    length = m_elements_count;
    return bytes;
}

int64_t CopyStreamToOutput(CMGOutputStream& out, std::istream& in, size_t chunk)
{
    // A chunk of 0 would read nothing and end the loop as if the stream were empty.
    if (chunk == 0)
        chunk = 1;
    std::vector<char> buffer(chunk);
    int64_t copied = 0;
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(chunk));
        // A short last piece sets the stream's fail state but still counts here: 10 bytes in
        // chunks of 4 come as 4, 4, 2 and then 0. A read error ends the loop the same way, so
        // callers check the total or the stream.
        std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        WriteBytes(out, buffer.data(), static_cast<size_t>(got));
        copied += got;
    }
    return copied;
}

// The caller gets both the open descriptor and the file, and has to close the one and remove the
// other.
std::string MakeSpillFile(int* fd)
{
    return MakeUniqueFile(kSpillPrefix, fd);
}

// bytes is the growth about to be written, not the file's full size. It is added to the total
// here, before the write, so a refused piece is not counted.
void CheckSpillRoom(const std::string& path, uint64_t bytes)
{
    if (bytes > CSpillRoom::Get())
        throw std::runtime_error("no room on the disk for " + path + " to grow by " + std::to_string(bytes) +
                                 " bytes above the low-disk threshold");
    s_Spilled += bytes;
}

uint64_t SpilledBytes()
{
    return s_Spilled;
}

// Goes by name alone and cannot tell a leftover from a file a live value still uses, so it has to
// run while no value holds a spill file. A directory that cannot be opened gives 0, the same as
// finding nothing.
int SweepSpillFiles()
{
    std::string directory = SpillDirectory();
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (IsSpillName(entry->d_name) && unlink((directory + "/" + entry->d_name).c_str()) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}
