/*
 * Defines the static state the fake connections share, starting from the values Reset restores.
 */
#include "PipeTestSupport.h"

DSRESULT FakeWire::s_ConnectResult = 0;
std::vector<DSRESULT> FakeWire::s_ConnectResults;
int FakeWire::s_Made = 0;
int32_t FakeWire::s_ContentLength = -2;
std::string FakeWire::s_Incoming;
std::vector<std::string> FakeWire::s_Log;
DSRESULT FakeWire::s_WriteResult = 0;
