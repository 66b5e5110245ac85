#ifndef CORVANE_ADMIN_MAILFILESWEEP_H
#define CORVANE_ADMIN_MAILFILESWEEP_H

// The removal of the body and attachment files of a database replaced,
// beside the loop.
#include <atomic>
#include <set>
#include <string>

namespace dbadmin {

// Removes what the directory holds, contents before their directory, never
// leaving the tree by a link; true when something could not be walked. Off
// the loop (stop given) it tells nothing and ends early once stop is set.
bool RemoveEntries(int directory, int depth, const std::set<std::string>* keep = nullptr,
                   const std::atomic<bool>* stop = nullptr);

// Takes the directory at the path (set aside in the daemon home) for
// removal on the sweep's thread.
void SweepAside(const std::string& path);
// Whether the sweep still goes on; its end at process end (what is left
// goes at the next start).
bool Sweeping();
void EndSweep();

}  // namespace dbadmin

#endif
