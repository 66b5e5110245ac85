#ifndef CORVANE_UTILS_REPLACEMENTFILE_H
#define CORVANE_UTILS_REPLACEMENTFILE_H

#include <stdio.h>
#include <sys/types.h>

#include <string>

// Replaces a file's content in one step, so that a crash, a kill or a full
// disk leaves either the old content or the new one, never a part.
//
// The new bytes go to a temporary file in the target's directory, whose name
// starts with ".tmp." (see IsTemporaryName): whoever lists the directory for
// its own files skips such names, so an unfinished file is never taken for a
// finished one, whatever its permissions. Commit syncs the temporary, gives
// it its mode and renames it over the target. The directory is opened once
// and every name is made, renamed and removed in it, no link followed; in
// the daemon home it is opened through the home's handle (DaemonHome).
//
// A writer holds an exclusive flock on its temporary from creation to the
// end; Sweep removes only temporaries no one holds, that is the leftovers of
// a writer that died. The first Begin in a directory sweeps it, which after
// a restart clears what the previous run left.
class CReplacementFile {
public:
    CReplacementFile() = default;
    // Discards a temporary that was not committed.
    ~CReplacementFile();
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    // Starts replacing path, which need not exist yet; the new file will have
    // exactly mode, whatever the umask. False when no temporary can be made.
    bool Begin(const std::string& path, mode_t mode);
    // Starts replacing the file name in a directory the caller holds open
    // (a copy of the handle is kept), for a directory reached step by step
    // that its path might no longer lead to. Target and Temporary are then
    // names through the kept handle (DaemonHome::HeldName). The directory
    // is swept first: a handle tells nothing of a sweep made through another.
    bool BeginAt(int directory, const std::string& name, mode_t mode);
    // Starts a file under a new name in directory: six letters and digits
    // that neither a file of the directory nor another new file being
    // written has. *name receives it.
    bool BeginNew(const std::string& directory, mode_t mode, std::string* name);

    // The temporary's descriptor; -1 when none is open.
    int Descriptor() const { return m_Fd; }
    // A stdio stream over the temporary, made on first call with the fdopen
    // mode and owned here; null when it cannot be made.
    FILE* Stream(const char* mode = "w");
    // Writes all bytes at the descriptor's position (not through Stream).
    bool Write(const void* data, size_t length);
    // Writes all bytes to any descriptor, going on after a signal; a write
    // that takes nothing fails rather than looping.
    static bool WriteAll(int fd, const void* data, size_t length);

    enum class Sync { Now, ByCaller };

    // Makes the written bytes the target. On failure the temporary is
    // removed and the target stays as it was. With Sync::ByCaller neither the
    // bytes nor the rename are synced: a crash may then leave the target
    // empty or short, so only a target nothing relies on until the caller has
    // synced it and its directory (SyncFile, SyncDirectory) may be made so.
    bool Commit(Sync sync = Sync::Now);
    // Removes the temporary; the target stays as it was.
    void Discard();

    const std::string& Target() const { return m_Target; }
    // The temporary's path, for writers that open it by name themselves.
    const std::string& Temporary() const { return m_Temporary; }

    // fsync of a file or directory by its path; false when it fails.
    static bool SyncFile(const std::string& path);
    static bool SyncDirectory(const std::string& directory);
    static std::string DirectoryOf(const std::string& path);

    static bool IsTemporaryName(const char* name);
    // Removes the temporaries of the directory that no live writer holds.
    static void Sweep(const std::string& directory);
    // The same for a directory held open (the handle stays the caller's).
    static void SweepAt(int directory);

private:
    // Creates the temporary, named the prefix and six letters and digits, in
    // the open directory and locks it.
    bool Create(const std::string& prefix);
    bool OpenDirectory(const std::string& directory);
    void CloseDirectory();
    void DiscardTemporary();

    int m_Directory = -1;
    std::string m_DirectoryPath;
    std::string m_TemporaryName;
    std::string m_TargetName;
    int m_Fd = -1;
    FILE* m_Stream = nullptr;
    mode_t m_Mode = 0600;
    std::string m_Temporary;
    std::string m_Target;
};

#endif
