/*
 * Deletes directory trees, either on the caller's thread or on one that works through a queue.
 * SweepAside opens the directory and its parent and queues both descriptors; Run takes entries
 * from the front, empties each with RemoveEntries and then removes the directory itself from its
 * parent. The queue and m_Running are shared under m_Lock, while the atomic m_Stop reaches into a
 * removal under way. The thread ends when the queue is empty, and a later SweepAside starts
 * another.
 */
#include "MailFileSweep.h"

#include "CDbAdmin.h"
#include "DaemonHome.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

// Called before each entry that is not kept is looked at and removed, on whichever thread does the
// removal.
void (*CDbAdmin::s_BeforeMailFileRemoved)() = nullptr;

namespace dbadmin {

namespace {

// Directory levels a tree removal goes down; the daemon's own trees are one
// level deep.
const int kMaxTreeDepth = 64;

}  // namespace

bool RemoveEntries(int directory, int depth, const std::set<std::string>* keep, const std::atomic<bool>* stop)
{
    // closedir closes the descriptor under its listing, so the listing gets a copy and the
    // caller's stays open for the calls relative to it below.
    int fd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return true;
    }
    // All names are read before the first removal, since a directory changed while readdir goes
    // through it may list differently.
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(listing);
    bool failed = false;
    for (const std::string& name : names) {
        if (keep != nullptr && keep->count(name) != 0)
            continue;
        // Returns true as a failure does, so Run does not try to remove a directory that still
        // holds files.
        if (stop != nullptr && stop->load())
            return true;
        if (CDbAdmin::s_BeforeMailFileRemoved != nullptr)
            CDbAdmin::s_BeforeMailFileRemoved();
        struct stat status;
        if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failed = true;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            int inner = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The earlier result stands last, so a subtree is still emptied after another one
            // failed. The keep list is not passed down: it holds for the top level alone.
            failed = inner < 0 || depth >= kMaxTreeDepth || RemoveEntries(inner, depth + 1, nullptr, stop) || failed;
            if (inner >= 0)
                close(inner);
            if (unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 && stop == nullptr)
                g_message("error deleting directory");
        } else if (unlinkat(directory, name.c_str(), 0) != 0 && stop == nullptr) {
            g_message("error deleting file");
        }
    }
    return failed;
}

namespace {

// The removal of directories set aside, on a thread of its own: the loop
// never waits for thousands of files to go. A stop at process end leaves
// what is left to the next start.
struct MailFileSweep {
    struct Aside {
        int parent;
        int directory;
        std::string name;
    };
    std::mutex m_Lock;
    std::vector<Aside> m_Queue;
    std::thread m_Thread;
    bool m_Running = false;
    std::atomic<bool> m_Stop{false};

    void Run()
    {
        for (;;) {
            Aside aside;
            {
                std::lock_guard<std::mutex> hold(m_Lock);
                // m_Running is cleared under the same lock that found the queue empty, so a
                // directory added meanwhile is either seen here or finds no thread running and
                // starts one.
                if (m_Queue.empty() || m_Stop) {
                    for (const Aside& left : m_Queue) {
                        close(left.directory);
                        close(left.parent);
                    }
                    m_Queue.clear();
                    m_Running = false;
                    return;
                }
                aside = std::move(m_Queue.front());
                m_Queue.erase(m_Queue.begin());
            }
            // Nothing may end the process from this thread: what is left
            // goes at the next start.
            bool failed = true;
            try {
                failed = RemoveEntries(aside.directory, 0, nullptr, &m_Stop);
            } catch (const std::exception& e) {
                g_warning("Set aside files left to the next start: %s", e.what());
                // Makes the next round close and drop whatever is still queued.
                m_Stop = true;
            } catch (...) {
                g_warning("Set aside files left to the next start");
                m_Stop = true;
            }
            if (!failed)
                unlinkat(aside.parent, aside.name.c_str(), AT_REMOVEDIR);
            close(aside.directory);
            close(aside.parent);
        }
    }

    // Takes the directory at the path (set aside in the daemon home) for
    // removal.
    void Add(const std::string& path)
    {
        std::string name;
        const int parent = DaemonHome::OpenParent(path, name);
        const int directory = parent >= 0 ? openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (directory < 0) {
            if (parent >= 0)
                close(parent);
            g_message("Set aside files not removed: %s: %s", path.c_str(), g_strerror(errno));
            return;
        }
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Queue.push_back(Aside{parent, directory, name});
        if (m_Running)
            return;
        // A thread that has ended stays joinable, and assigning over it would end the process.
        // Clearing m_Running is the last thing Run does under the lock, so this join cannot
        // deadlock.
        if (m_Thread.joinable())
            m_Thread.join();
        m_Stop = false;
        try {
            // Run first takes m_Lock, held here, so it cannot clear m_Running before it is set.
            m_Thread = std::thread(&MailFileSweep::Run, this);
            m_Running = true;
        } catch (const std::exception& e) {
            g_warning("Set aside files left to the next start: %s", e.what());
            for (const Aside& left : m_Queue) {
                close(left.directory);
                close(left.parent);
            }
            m_Queue.clear();
        }
    }

    bool Running()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Running;
    }

    void End()
    {
        m_Stop = true;
        // Joined without m_Lock, which Run needs in order to finish.
        if (m_Thread.joinable())
            m_Thread.join();
    }
};

MailFileSweep& Sweep()
{
    // Never deleted: destroying a std::thread that is still joinable calls std::terminate.
    static MailFileSweep* sweep = new MailFileSweep();
    return *sweep;
}

}  // namespace

void SweepAside(const std::string& path)
{
    Sweep().Add(path);
}

bool Sweeping()
{
    return Sweep().Running();
}

void EndSweep()
{
    Sweep().End();
}

}  // namespace dbadmin
