#include "LogText.h"

void AppendJoined(CStringBuffer<char>& line, const char* first, const char* second, va_list further)
{
    line.Append(first);
    for (const char* text = second; text != nullptr; text = va_arg(further, const char*)) {
        line.AppendChar(' ');
        line.Append(text);
    }
}
