// The published discrete-log example of FIPS 186-2, appendix 5: a 512-bit p
// with a 160-bit q, its g, and the example's key pair (x, y = g^x mod p).
#ifndef CORVANE_TESTS_CRYPTOLIB_SUPPORT_DLEXAMPLE_H
#define CORVANE_TESTS_CRYPTOLIB_SUPPORT_DLEXAMPLE_H

const char* const kP =
    "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac"
    "32ab7aac49693dfbf83724c2ec0736ee31c80291";
const char* const kQ = "c773218c737ec8ee993b4f2ded30f48edace915f";
const char* const kG =
    "626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b795"
    "21925c9cc42e9f6f464b088cc572af53e6d78802";
const char* const kX = "2070b3223dba372fde1c0ffc7b2e3b498b260614";
const char* const kY =
    "19131871d75b1612a819f29d78d1b0d7346f7aa77bb62a859bfd6c5675da9d212d3a36ef1672ef660b8c7c25"
    "5cc0ec74858fba33f44c06699630a76b030ee333";

#endif
