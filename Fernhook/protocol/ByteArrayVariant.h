#ifndef CORVANE_FERNHOOK_BYTEARRAYVARIANT_H
#define CORVANE_FERNHOOK_BYTEARRAYVARIANT_H

// Binary data of the sync protocol. Small data lives in memory; data above
// kMemoryLimit read from the wire is spilled to a file of its own as it
// arrives; and data that already lies in files can be handed over as a list
// of them, so a large attachment never needs to sit in memory.
#include <stdint.h>

#include <fstream>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "ArrayVariant.h"

class CByteArrayVariant : public CArrayVariant {
public:
    static constexpr int32_t kMemoryLimit = 20000;
    static constexpr int32_t kChunk = 10000;

    CByteArrayVariant();
    CByteArrayVariant(const unsigned char* data, int32_t length);
    CByteArrayVariant(const CByteArrayVariant& other);
    ~CByteArrayVariant() override;
    // A spilled value is shared through a new hard link, not copied.
    CByteArrayVariant& operator=(const CByteArrayVariant& other);

    // Replaces the content with a memory copy.
    void set_data(const unsigned char* data, int32_t length);
    // Forgets the content; a spill file this value owns is removed.
    void clear();
    // Takes the path as its own spill file (removed with the value).
    void setFileName(const std::string& path);
    // Takes files whose contents, joined, are the data; they stay the
    // caller's. The caller then sets the count to their joined length.
    void setFileList(const std::vector<std::string>& paths);
    void setCount(int32_t count) { m_elements_count = count; }

    const unsigned char* getData() const { return m_data.get(); }
    const std::string& getFileName() const { return m_fileName; }
    const std::vector<std::string>& getFileList() const { return m_fileList; }
    // Byte i of the memory buffer; without one (or out of range) the
    // exception.
    unsigned char operator[](int32_t i) const;
    // Same count and the same bytes in memory; values in files are equal
    // when they name the same files.
    bool operator==(const CByteArrayVariant& other) const;
    bool operator!=(const CByteArrayVariant& other) const { return !(*this == other); }

    int getSize() const override;
    int getElementSize() const override { return 1; }
    int getCount() const override { return m_elements_count; }
    void read(CMGInputStream& in) override;
    void write(CMGOutputStream& out) const override;
    std::string toString() const override;

    // Writes bytes offset to offset + length - 1 to the file at path
    // (truncated first). A range outside the data raises the exception and
    // leaves the file empty. Returns -1 when a spill file gave out early,
    // else 0 (a file list writes nothing).
    int writeToFile(const std::string& path, int32_t offset, int32_t length) const;
    // All the bytes in a new block (from memory or the spill file) and their
    // count in length; none for an empty value or a file list.
    std::unique_ptr<unsigned char[]> allocBuf(int32_t& length) const;

private:
    // The spill file's bytes, or the exception when it cannot be opened.
    void OpenSpill(std::ifstream& file) const;

    std::unique_ptr<unsigned char[]> m_data;
    std::string m_fileName;
    std::vector<std::string> m_fileList;
};

// Copies the input to the stream in reads of chunk bytes until a read yields
// nothing; returns the number of bytes copied.
int64_t CopyStreamToOutput(CMGOutputStream& out, std::istream& in, size_t chunk);

// A new spill file of a large value read from the wire, created empty in the
// directory that SweepSpillFiles clears, open for reading and writing at
// *fd; its path. The exception when none can be made.
std::string MakeSpillFile(int* fd);

// Throws when a spill file growing by bytes would take the disk below the
// room the daemon keeps free: a value read from the wire is as long as the
// gateway says. Every spill file grows through here: the bytes it lets
// through are counted in SpilledBytes.
void CheckSpillRoom(const std::string& path, uint64_t bytes);

// Every byte the process has let into spill files, never lowered: a reader
// of the wire takes what its read spilled from what it read to know what it
// holds in memory.
uint64_t SpilledBytes();

// Removes the spill and copy files a killed process left behind; the
// daemon's start-up calls it before anything is read from the gateway.
// Returns the number removed.
int SweepSpillFiles();

#endif
