// The text side of HTTP: request headers, cookies, challenges and URLs.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "HTTPHelper.h"
#include "HeaderText.h"

namespace {

// Puts the method first, while BuildRequestHeader wants host, uri and length before it. The text
// and the result come back together, so a test can check that a refusal also leaves the text
// empty. GetPointer goes straight into a std::string, so it must not be null even then.
std::string Build(const char* method, const char* uri, const char* host, const char* agent,
                  bool proxy, const CHTTPHeaderMap* extra, const CHTTPCookieList* cookies,
                  uint32_t length, DSRESULT& result)
{
    CStringBuffer<char> out;
    result = CHTTPHelper::BuildRequestHeader(out, host, uri, length, extra, method, agent, cookies, proxy);
    return out.GetPointer();
}

// The flags extra and cookies switch on fixed sets built in the test body. Host "gw" and length 12
// are the same for each case.
struct RequestCase {
    const char* name;
    const char* method;
    const char* uri;
    const char* agent;
    bool proxy;
    bool extra;
    bool cookies;
    const char* expected;
};

class RequestHeaderTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestHeaderTest, IsWrittenByteForByte)
{
    const RequestCase& c = GetParam();
    CHTTPHeaderMap extra;
    // Added as x-b, then X-A, but the expected text has X-A first: the lines follow the map's
    // order, not the order of the calls.
    CHTTPHelper::AddHeader(extra, "x-b", "2", false);
    CHTTPHelper::AddHeader(extra, "X-A", "1", false);
    CHTTPCookieList cookies;
    CHTTPHelper::AddCookie(cookies, "a=1");
    CHTTPHelper::AddCookie(cookies, "b=2");
    // Starts at -1, so the 0 checked below must come from the call.
    DSRESULT result = -1;
    std::string text = Build(c.method, c.uri, "gw", c.agent, c.proxy, c.extra ? &extra : nullptr,
                             c.cookies ? &cookies : nullptr, 12, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, c.expected);
}

// An empty URI is sent as "/", and a null agent drops the whole User-Agent line. The proxy case
// adds Proxy-Connection but keeps Connection at the end. Cookies share one line, joined by ";"
// without a blank, and Content-Length is written for GET as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHeaderTest,
    testing::Values(
        RequestCase{"Plain", "POST", "/PipeTransmit.html", "UA", false, false, false,
                    "POST /PipeTransmit.html HTTP/1.0\r\nContent-Type: application/octet-stream\r\n"
                    "Accept: */*\r\nHost: gw\r\nUser-Agent: UA\r\nPragma: no-cache\r\n"
                    "Cache-Control: no-cache\r\nContent-Length: 12\r\nConnection: keep-alive\r\n\r\n"},
        RequestCase{"EmptyURIAndNoAgent", "GET", "", nullptr, false, false, false,
                    "GET / HTTP/1.0\r\nContent-Type: application/octet-stream\r\nAccept: */*\r\n"
                    "Host: gw\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                    "Content-Length: 12\r\nConnection: keep-alive\r\n\r\n"},
        RequestCase{"ProxyExtraHeadersAndCookies", "POST", "http://gw:81/p", "UA", true, true, true,
                    "POST http://gw:81/p HTTP/1.0\r\nContent-Type: application/octet-stream\r\n"
                    "Accept: */*\r\nHost: gw\r\nUser-Agent: UA\r\nPragma: no-cache\r\n"
                    "Cache-Control: no-cache\r\nProxy-Connection: Keep-Alive\r\nX-A: 1\r\nx-b: 2\r\n"
                    "Cookie: a=1;b=2\r\nContent-Length: 12\r\nConnection: keep-alive\r\n\r\n"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(RequestHeader, RefusesAnEmptyHostAndLineBreaksInValues)
{
    DSRESULT result = 0;
    EXPECT_EQ(Build("GET", "/", "", "UA", false, nullptr, nullptr, 0, result), "");
    EXPECT_EQ(result, SYSTEM_NULLPOINTER);

    // Sent as it stands, this agent would start a header line of its own.
    const char* injected = "UA\r\nX-Evil: 1";
    EXPECT_EQ(Build("GET", "/", "gw", injected, false, nullptr, nullptr, 0, result), "");
    EXPECT_EQ(result, SERVER_HTTPERROR);
    // From here the agent is null, so the host's lone line feed is the only cause for refusal. The
    // URI below has a lone carriage return: either character is enough without the other.
    EXPECT_EQ(Build("GET", "/", "gw\n", nullptr, false, nullptr, nullptr, 0, result), "");
    EXPECT_EQ(result, SERVER_HTTPERROR);
    EXPECT_EQ(Build("GET", "/a\rb", "gw", nullptr, false, nullptr, nullptr, 0, result), "");
    EXPECT_EQ(result, SERVER_HTTPERROR);

    CHTTPHeaderMap extra;
    // AddHeader takes this value; the line breaks are refused only when the request is built.
    CHTTPHelper::AddHeader(extra, "X-A", "1\r\n\r\nbody", false);
    EXPECT_EQ(Build("GET", "/", "gw", nullptr, false, &extra, nullptr, 0, result), "");
    EXPECT_EQ(result, SERVER_HTTPERROR);
}

TEST(Cookies, ReplaceByNameAndIgnoreAttributes)
{
    CHTTPCookieList cookies;
    // The leading blank must go, or the name would not match the "S" that follows. Names match
    // without regard to case, and the later cookie wins with its own spelling. The path attribute
    // leaves nothing behind, and a text without "=" adds no cookie.
    CHTTPHelper::AddCookie(cookies, " s=abc; path=/");
    CHTTPHelper::AddCookie(cookies, "S=def");
    CHTTPHelper::AddCookie(cookies, "no-equals-sign");
    CStringBuffer<char> line;
    CHTTPHelper::AppendCookies(&cookies, line);
    EXPECT_STREQ(line.GetPointer(), "Cookie: S=def\r\n");

    // An empty list and a null one both append nothing, not even a bare "Cookie: ".
    CHTTPCookieList empty;
    CStringBuffer<char> none;
    CHTTPHelper::AppendCookies(&empty, none);
    CHTTPHelper::AppendCookies(nullptr, none);
    EXPECT_STREQ(none.GetPointer(), "");
}

TEST(Headers, MergeRepeatsAndReadIntegers)
{
    CHTTPHeaderMap map;
    CHTTPHelper::AddHeader(map, "X-A", "1", true);
    // With true as the last argument, a repeat is joined to the first value by a comma. The first
    // spelling of the name stays, so the map holds X-A=1,2.
    CHTTPHelper::AddHeader(map, "x-a", "2", true);
    CHTTPHelper::AddHeader(map, "X-B", nullptr, true);
    CHTTPHelper::AddHeader(map, "Content-Length", "42", true);
    // This is 2 to the power of 32, one more than a uint32_t can hold.
    CHTTPHelper::AddHeader(map, "X-Big", "4294967296", true);
    EXPECT_EQ(HeaderText(map), "Content-Length=42;X-A=1,2;X-B=<null>;X-Big=4294967296;");
    uint32_t value = 7;
    EXPECT_TRUE(CHTTPHelper::GetIntHeader(map, "content-length", value));
    EXPECT_EQ(value, 42u);
    // A failed read must leave the output alone. The 7 has to survive a header without a value,
    // one that is too large and one that is absent.
    value = 7;
    EXPECT_FALSE(CHTTPHelper::GetIntHeader(map, "X-B", value));
    EXPECT_FALSE(CHTTPHelper::GetIntHeader(map, "X-Big", value));
    EXPECT_FALSE(CHTTPHelper::GetIntHeader(map, "Missing", value));
    EXPECT_EQ(value, 7u);
}

struct ChallengeCase {
    const char* text;
    const char* expected;
};

class ChallengeTest : public testing::TestWithParam<ChallengeCase> {};

// ParseChallenge must return 0 for the malformed texts too, so only the map shows how each was
// understood.
TEST_P(ChallengeTest, GivesTokensAndParameters)
{
    CHTTPHeaderMap map;
    EXPECT_EQ(CHTTPHelper::ParseChallenge(GetParam().text, map), 0);
    EXPECT_EQ(HeaderText(map), GetParam().expected);
}

// A word without "=" becomes a name with a null value, while "a=" gives an empty one. Order
// ignores case, which puts algorithm before Digest. A comma inside quotes belongs to the value,
// and a missing end quote lets the value run to the end of the text. A repeated realm replaces the
// first here instead of merging.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChallengeTest,
    testing::Values(
        ChallengeCase{"Digest realm=\"x\", nonce=\"y\", algorithm=MD5",
                      "algorithm=MD5;Digest=<null>;nonce=y;realm=x;"},
        ChallengeCase{"Digest nonce=\"ab==\"", "Digest=<null>;nonce=ab==;"},
        ChallengeCase{"  Basic realm=\"a b, c\"  ", "Basic=<null>;realm=a b, c;"},
        ChallengeCase{"Digest realm=x, realm=y", "Digest=<null>;realm=y;"},
        ChallengeCase{"NTLM", "NTLM=<null>;"},
        ChallengeCase{"", ""},
        ChallengeCase{" \t ", ""},
        ChallengeCase{"Digest realm=\"unterminated", "Digest=<null>;realm=unterminated;"},
        ChallengeCase{"\"", ""},
        ChallengeCase{"=\"\"", "=;"},
        ChallengeCase{"a=,b", "a=;b=<null>;"}));

TEST(Challenge, ThousandParametersStayBounded)
{
    std::string text = "Digest";
    // Each parameter ends in a comma, the last one too, and that must not add an empty entry: 1000
    // parameters and the word Digest make 1001.
    for (int i = 0; i < 1000; ++i)
        text += " p" + std::to_string(i) + "=\"v" + std::to_string(i) + "\",";
    CHTTPHeaderMap map;
    EXPECT_EQ(CHTTPHelper::ParseChallenge(text.c_str(), map), 0);
    EXPECT_EQ(map.GetCount(), 1001u);
    // Asks for P999 although the text says p999, as lookups ignore case.
    const CMGString<char>* last = CHTTPHelper::GetHeader(map, "P999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Text(*last), "v999");
}

// The port is text, since the parser hands it on unconverted.
struct URLCase {
    const char* url;
    const char* scheme;
    const char* host;
    const char* path;
    const char* port;
    const char* https;
};

class URLTest : public testing::TestWithParam<URLCase> {};

TEST_P(URLTest, SplitsAndRebuilds)
{
    const URLCase& c = GetParam();
    CMGString<char> url(c.url);
    // Presets each output, so an untouched one still reads "-" and differs from one set to an
    // empty string.
    CMGString<char> scheme("-"), host("-"), path("-"), port("-");
    EXPECT_EQ(CHTTPHelper::ParseURL(url, scheme, host, path, port), 0);
    EXPECT_EQ(Text(scheme), c.scheme);
    EXPECT_EQ(Text(host), c.host);
    EXPECT_EQ(Text(path), c.path);
    EXPECT_EQ(Text(port), c.port);
    CMGString<char> https;
    EXPECT_EQ(CHTTPHelper::MakeHTTPSURL(url, https), 0);
    EXPECT_EQ(Text(https), c.https);
}

// "-": the part is absent and its output kept.
const URLCase kURLCases[] = {
    {"http://h:80/a/b", "http", "h", "a/b", "80", "https://h:80/a/b"},
    {"h/p:1", "-", "h", "p:1", "-", "https://h/p:1"},
    {"h:8080", "-", "h", "-", "8080", "https://h:8080"},
    {"tcp://gw.example.com:4000", "tcp", "gw.example.com", "-", "4000", "https://gw.example.com:4000"},
    {"https://gw.example.com/Pipe/x.html?a=1", "https", "gw.example.com", "Pipe/x.html?a=1", "-",
     "https://gw.example.com/Pipe/x.html?a=1"},
    {"http://:99999999999999/x", "http", "", "x", "99999999999999", "https://:99999999999999/x"},
    {"http:///x", "http", "", "x", "-", "https:///x"},
    {"", "-", "", "-", "-", "https://"},
};

// In "h/p:1" the colon comes after the slash, so it belongs to the path and not to a port. The
// 14-digit port passes through as text without a range check. MakeHTTPSURL swaps whatever scheme
// there is, or adds one, and keeps the rest.
INSTANTIATE_TEST_SUITE_P(Cases, URLTest, testing::ValuesIn(kURLCases));

// Python's own URL parser agrees on every URL that has a scheme and a host.
TEST(URLOracle, AgreesWithUrllib)
{
    // Prints the table's own format: "-" for an absent part, and the path without its leading
    // slash. The script stands in single quotes for the shell, so it may use only double quotes
    // itself.
    std::string command = std::string(CORVANE_PYTHON) +
                          " -c 'import sys, urllib.parse as u\n"
                          "for a in sys.argv[1:]:\n"
                          "  p = u.urlsplit(a); q = (\"?\" + p.query) if p.query else \"\"\n"
                          "  print(p.scheme, p.hostname, p.port or \"-\", (p.path[1:] + q) or \"-\")'";
    std::vector<const URLCase*> cases;
    for (const URLCase& c : kURLCases) {
        // Without "//" urlsplit finds no host, so those rows cannot be compared. Skipping empty
        // hosts also drops the 14-digit port, for which p.port would raise an error.
        if (std::string(c.scheme) != "-" && *c.host) {
            // The quotes keep the shell from expanding "?" in a URL; a new row must not contain a
            // single quote.
            command += std::string(" '") + c.url + "'";
            cases.push_back(&c);
        }
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    for (const URLCase* c : cases) {
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        // fgets keeps the line feed, so the expected line ends in one too.
        std::string expected = std::string(c->scheme) + " " + c->host + " " + c->port + " " + c->path + "\n";
        EXPECT_EQ(line, expected) << c->url;
    }
    // A Python error shows up here as a nonzero exit status.
    EXPECT_EQ(pclose(pipe), 0);
}

}  // namespace
