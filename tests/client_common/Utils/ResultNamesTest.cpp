// Names of result codes, as a status answer gives them beside the number.
#include <gtest/gtest.h>

#include <string>

#include "ResultNames.h"

namespace {

struct NameCase {
    DSRESULT code;
    const char* name;  // nullptr: the number has no name
};

class ResultNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ResultNameTest, GivesTheNameOfTheNumber)
{
    const NameCase& c = GetParam();
    const char* name = ResultName(c.code);
    if (c.name == nullptr)
        EXPECT_EQ(name, nullptr) << name;
    else
        EXPECT_STREQ(name, c.name);
}

// The codes a user meets (the README lists them), the first and last of a
// family, a number two names share, and numbers without a name.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultNameTest,
    testing::Values(NameCase{257, "SOCKET_CANNOTCONNECT"}, NameCase{262, "SOCKET_GENERALERROR"},
                    NameCase{284, "SOCKET_TIMEOUT"}, NameCase{288, "SOCKET_SECURITYERROR"},
                    NameCase{309, "SOCKET_NODATACONNECTION"}, NameCase{341, "SOCKET_SERVERCLOSED"},
                    NameCase{3588, "AUTHENTICATION_DENIED"}, NameCase{3617, "AUTHENTICATION_EXCEEDEDRETRIES"},
                    NameCase{4104, "SERVER_HTTPERROR"}, NameCase{5633, "TLS_HANDSHAKEERROR"},
                    NameCase{7177, "IPPIPE_PROTOCOL"}, NameCase{7182, "IPPIPE_TIMEOUT"},
                    NameCase{8193, "FRAMEWORK_CONNECTIONREFUSED"}, NameCase{0x0100, "SOCKET_CANNOTCREATE"},
                    NameCase{0x2300, "CCDS_XML_BADFORMAT"}, NameCase{1, "SYSTEM_ERROR"}, NameCase{0, nullptr},
                    NameCase{3638, nullptr}, NameCase{8, nullptr}, NameCase{-1, nullptr},
                    NameCase{0x7FFF1234, nullptr}),
    [](const testing::TestParamInfo<NameCase>& info) {
        return info.param.name ? std::string(info.param.name) : "Unnamed" + std::to_string(info.index);
    });

}  // namespace
