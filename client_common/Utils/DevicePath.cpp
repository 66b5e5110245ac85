#include "DevicePath.h"

#include <stdlib.h>

std::string DevicePath(const char* fixedPath)
{
    std::string path = fixedPath ? fixedPath : "";
    const char* root = getenv("CORVANED_ROOT");
    if (root == nullptr || *root == '\0')
        return path;

    std::string rooted = root;
    while (rooted.size() > 1 && rooted.back() == '/')
        rooted.pop_back();
    if (!path.empty() && path.front() != '/')
        rooted += '/';
    return rooted + path;
}

std::string DevicePathProblem()
{
    const char* root = getenv("CORVANED_ROOT");
    if (root == nullptr || *root == '\0' || *root == '/')
        return std::string();
    return std::string("CORVANED_ROOT must be an absolute directory, not '") + root + "'";
}
