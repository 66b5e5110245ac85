#include "CFhException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CFhExceptionTest, TextNamesTheMessageTheNumberAndTheCode)
{
    struct { int id; int code; const char* message; const char* text; } cases[] = {
        {12, 5, "Folder gone", "FhException: Folder gone (12,5)"},
        {0, 7, nullptr, "FhException (0,7)"},
        {-3, 3, "fhms_id_to_folder", "FhException: fhms_id_to_folder (-3,3)"},
    };
    for (const auto& c : cases) {
        CFhException e(c.id, c.code, c.message);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.Id(), c.id);
        EXPECT_EQ(e.Code(), c.code);
        const std::exception& base = e;
        EXPECT_STREQ(base.what(), c.text);
    }
}

}  // namespace
