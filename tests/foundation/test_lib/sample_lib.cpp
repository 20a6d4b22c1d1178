// A shared object with two entry points, loaded by the library-binding tests.
#include <cstdint>

extern "C" int32_t SampleAdd(int32_t a, int32_t b) { return a + b; }

extern "C" const char* SampleName() { return "foundation_test_lib"; }
