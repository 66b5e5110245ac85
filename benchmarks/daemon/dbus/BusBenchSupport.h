#ifndef CORVANE_BENCHMARKS_BUSBENCHSUPPORT_H
#define CORVANE_BENCHMARKS_BUSBENCHSUPPORT_H

// What the bus benchmarks share: a clock, a quiet log and the removal of
// their scratch folder.
#include <ftw.h>
#include <glib.h>
#include <stdio.h>
#include <time.h>

inline double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The service's message per handled call would time the terminal: only
// warnings and errors are shown.
inline void QuietLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        g_log_default_handler(domain, level, message, data);
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

#endif
