#ifndef CORVANE_TESTS_CORVANEDTESTROOT_H
#define CORVANE_TESTS_CORVANEDTESTROOT_H

// A device root for a whole daemon run: a fresh daemon home, the schema in
// its installed place, the run and temporary directories, and a
// configuration file that logs everything.
#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "DevicePath.h"
#include "FileText.h"

inline int RemoveForCorvanedTest(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

inline void PrepareCorvanedRoot()
{
    nftw(DevicePath("/home").c_str(), RemoveForCorvanedTest, 16, FTW_DEPTH | FTW_PHYS);
    for (const char* dir : {"/var/run", "/var/tmp", "/tmp", "/etc", "/usr/share/corvane"})
        g_mkdir_with_parents(DevicePath(dir).c_str(), 0755);
    for (const char* file : {"/var/run/corvaned.pid", "/tmp/corvaned_suspended"})
        unlink(DevicePath(file).c_str());
    WriteFileText(DevicePath("/usr/share/corvane/email2.sql"), ReadFileText(CORVANE_EMAIL2_SQL));
    WriteFileText(DevicePath("/etc/corvane.conf"), "[Server]\nloglevel=3\nlogfile=1\nlogout=0\nusername=tester\n");
}

inline std::string DaemonHome(const std::string& sub = "")
{
    return DevicePath(("/home/user/.corvaned" + sub).c_str());
}

// How often the text occurs in the output.
inline int CountOf(const std::string& output, const std::string& text)
{
    int count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size()))
        ++count;
    return count;
}

#endif
