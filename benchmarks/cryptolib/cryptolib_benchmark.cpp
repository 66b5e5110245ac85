// Hashes, ciphers and MACs: each library benchmark and its OpenSSL
// counterpart (its baseline code, as on the device) by turns, the best pass
// of each kept, and the throughput ratios printed at the end.
#include "CryptoBench.h"

int main(int argc, char** argv)
{
    BenchUseBaselineOpenSsl(argv);
    return BenchRunThroughputPairs(argc, argv, "openssl", "OpenSSL");
}
