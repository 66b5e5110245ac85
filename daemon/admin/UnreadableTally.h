#ifndef CORVANE_ADMIN_UNREADABLETALLY_H
#define CORVANE_ADMIN_UNREADABLETALLY_H

#include <stdint.h>

#include <string>

// The starts in a row that failed to read the same place of a database
// file, and the real time their failures span, kept beside the file so
// that it outlives each start. A read that fails may pass later: a card or
// its controller refuses reads for a while after a boot or a resume, and a
// supervisor that restarts the daemon at once makes three failing starts
// within a second. Only failures that span real time are taken for damage.
//
// The time is measured on the clock that counts on through suspend, stored
// with the boot it belongs to; each pause between two failing starts counts
// at most kMaxPauseMillis (a pause in which nothing read the file shows
// nothing of the medium). Across a boot only the wall clock tells the
// pause, which may have jumped either way: it counts at least
// kMinBootPauseMillis and at most kMaxPauseMillis, so that a clock set
// forward never makes a slow medium look damaged and one set back never
// hides a place that never reads.
class CUnreadableTally {
public:
    struct Tally {
        int starts = 0;
        int64_t spanMillis = 0;
    };

    static constexpr int kMinStarts = 3;
    static constexpr int64_t kDamageSpanMillis = 5 * 60 * 1000;
    static constexpr int64_t kMaxPauseMillis = 60 * 1000;
    static constexpr int64_t kMinBootPauseMillis = 10 * 1000;
    static constexpr const char* kSuffix = ".unreadable";

    // Counts a start that failed to read the file at the byte: the starts in
    // a row that failed at that place of that file, this one included, and
    // the time they span. Another place, or another file at the path, starts
    // the tally anew.
    static Tally Note(const std::string& file, int64_t byte);
    static bool TakenForDamage(const Tally& tally)
    {
        return tally.starts >= kMinStarts && tally.spanMillis >= kDamageSpanMillis;
    }
    // A start that read the file: the tally ends.
    static void Forget(const std::string& file);

    // The boot the clock's time belongs to (the kernel's boot id; empty when
    // it cannot be read). Tests set their own.
    static std::string (*s_BootId)();
};

#endif
