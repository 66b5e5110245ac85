#include "QXMDbusUtf8.h"

#include <glib.h>

std::string QXMDbusValidUtf8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string QXMDbusValidUtf8(const char* text)
{
    return QXMDbusValidUtf8(std::string(text ? text : ""));
}
