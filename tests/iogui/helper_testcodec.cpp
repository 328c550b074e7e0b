// The test codec of the core I/O tests, shared with this folder.
#include "io/helper_testcodec.cpp"
