#include "ff_test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>

#include "ff/f2m.h"

namespace fftest {

std::vector<uint32_t> Words(const std::string& hex, size_t words)
{
    std::vector<uint32_t> out(words, 0);
    size_t bit = 0;
    for (size_t i = hex.size(); i-- > 0; bit += 4) {
        char c = hex[i];
        uint32_t v = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
        if (v == 0)
            continue;
        if (bit / 32 >= words) {
            ADD_FAILURE() << "hex value " << hex << " does not fit in " << words << " words";
            break;
        }
        out[bit / 32] |= v << (bit % 32);
    }
    return out;
}

std::string Hex(const uint32_t* words, size_t count)
{
    std::string out;
    char buf[9];
    for (size_t i = count; i-- > 0;) {
        snprintf(buf, sizeof buf, "%08x", words[i]);
        out += buf;
    }
    return out;
}

std::string Hex(const std::vector<uint32_t>& words)
{
    return Hex(words.data(), words.size());
}

std::string Canonical(const FieldParams* field, std::vector<uint32_t> element)
{
    field->ops.FinalRed(field, element.data());
    return Hex(element.data(), field->words);
}

namespace {

int CountYield(void* userValue)
{
    return (int)++*static_cast<uint32_t*>(userValue);
}

}  // namespace

YieldCounter::YieldCounter(uint32_t tag) : record{tag, &calls, CountYield}
{
}

#ifdef CORVANE_NATIVE_PEERS

std::vector<std::vector<std::string>> ReferenceCases(const std::string& args)
{
    std::string command = std::string(CORVANE_PYTHON) + " " + CORVANE_FF_REFERENCE + " " + args;
    std::vector<std::vector<std::string>> cases;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return cases;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, n);
    EXPECT_EQ(0, pclose(pipe)) << command;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> c;
        std::string f;
        while (fields >> f)
            c.push_back(f);
        if (!c.empty())
            cases.push_back(c);
    }
    EXPECT_FALSE(cases.empty()) << command;
    return cases;
}

std::string ModulusHex(const FieldParams* field)
{
    return Hex(field->modulus, field->words);
}

namespace {

typedef std::vector<uint32_t> Element;

std::string CheckBinaryOp(const FieldParams* f, FfBinaryFn fn, const std::vector<std::string>& c)
{
    Element a = Words(c[1], f->words), b = Words(c[2], f->words), r(f->words);
    fn(f, a.data(), b.data(), r.data());
    std::string got = Canonical(f, r);
    fn(f, a.data(), b.data(), a.data());
    std::string inPlace = Canonical(f, a);
    return got == inPlace ? got : "in place " + inPlace + ", apart " + got;
}

std::string CheckUnaryOp(const FieldParams* f, FfUnaryFn fn, const std::vector<std::string>& c)
{
    Element a = Words(c[1], f->words), r(f->words);
    fn(f, a.data(), r.data());
    std::string got = Canonical(f, r);
    fn(f, a.data(), a.data());
    std::string inPlace = Canonical(f, a);
    return got == inPlace ? got : "in place " + inPlace + ", apart " + got;
}

std::string Produce(const FieldParams* f, const std::vector<std::string>& c)
{
    const FieldOps& op = f->ops;
    const uint32_t w = f->words;
    const std::string& name = c[0];
    if (name == "add")
        return CheckBinaryOp(f, op.Add, c);
    if (name == "sub")
        return CheckBinaryOp(f, op.Sub, c);
    if (name == "mul")
        return CheckBinaryOp(f, op.Mul, c);
    if (name == "sqr")
        return CheckUnaryOp(f, op.Sqr, c);
    if (name == "neg")
        return CheckUnaryOp(f, op.Neg, c);

    Element a = Words(c[1], name == "word" ? w + 1 : name == "size" ? 2 * w : w);
    Element r(w);
    if (name == "scl") {
        op.Scl(f, a.data(), (uint32_t)std::stoul(c[2], nullptr, 16), r.data());
        return Canonical(f, r);
    }
    if (name == "carry" || name == "borrow") {
        (name == "carry" ? op.CarryRed : op.BorrowRed)(f, a.data());
        return Canonical(f, a);
    }
    if (name == "final") {
        op.FinalRed(f, a.data());
        return Hex(a);
    }
    if (name == "word") {
        op.WordRed(f, a.data());
        a.resize(w);
        return Canonical(f, a);
    }
    if (name == "size") {
        op.SizeRed(f, a.data(), r.data());
        return Canonical(f, r);
    }
    if (name == "inv") {
        CryptoStatus st = op.Inv(f, a.data(), r.data());
        if (st == 0xFB01)
            return "zero";
        if (st != 0)
            return "status " + std::to_string(st);
        return Canonical(f, r);
    }
    if (name == "trace")
        return std::to_string(op.Trace(f, a.data()));
    if (name == "halftrace") {
        Element scratch(w);
        f2m_HalfTraceGen(f, a.data(), r.data(), scratch.data(), nullptr);
        return Canonical(f, r);
    }
    if (name == "sqrt" || name == "solve") {
        CryptoStatus st = op.SqrRoot(f, a.data(), r.data(), nullptr);
        std::string verdict = st == 0 ? "ok" : st == 0xFC01 ? "none" : "status " + std::to_string(st);
        std::string root = Canonical(f, r);
        // Both z and z + 1 solve z^2 + z = c.
        if (name == "solve" && st == 0 && root != c[3]) {
            r[0] ^= 1;
            root = Canonical(f, r);
        }
        return verdict + " " + root;
    }
    return "unknown operation";
}

}  // namespace

std::string CheckCase(const FieldParams* field, const std::vector<std::string>& c)
{
    std::string expected = c.back();
    if (c[0] == "sqrt" || c[0] == "solve")
        expected = c[2] + " " + c[3];
    std::string got = Produce(field, c);
    return got == expected ? "" : got;
}

void ExpectReferenceAgreement(const FieldParams* field, const std::string& args)
{
    int failures = 0;
    size_t checked = 0;
    for (const auto& c : ReferenceCases(args)) {
        std::string got = CheckCase(field, c);
        checked++;
        if (!got.empty() && ++failures <= 10) {
            std::string line;
            for (const auto& f : c)
                line += f + " ";
            ADD_FAILURE() << "case: " << line << "\n got: " << got;
        }
    }
    EXPECT_EQ(0, failures) << "of " << checked << " cases";
}

#endif

}  // namespace fftest
