#ifndef CORVANE_UTILS_PRIVATEDIRECTORY_H
#define CORVANE_UTILS_PRIVATEDIRECTORY_H

#include <string>

// Makes the directory (and missing parents) with mode 0700 whatever the
// umask; an existing directory that others may enter is tightened to 0700.
// An existing path that is no directory is left as it is. False, with errno
// set, when the directory cannot be made or tightened.
bool MakePrivateDirectory(const std::string& path);

#endif
