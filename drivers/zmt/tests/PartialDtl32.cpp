// A DTL32.so that lacks DTL_UNINIT and everything after it, for the binding failure.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t DTL_INIT_QSI_EX(uint32_t, uint32_t, uint32_t) { return 0; }
__attribute__((visibility("default"))) int32_t DTL_DRIVER_LIST(void*, uint32_t*, uint32_t) { return 0; }
__attribute__((visibility("default"))) int32_t DTL_DRIVER_OPEN(uint32_t, const char*, uint32_t) { return 0; }
__attribute__((visibility("default"))) int32_t DTL_DRIVER_CLOSE(uint32_t, uint32_t) { return 0; }
__attribute__((visibility("default"))) void DTL_ERROR_S(int32_t, char* text, int32_t) { text[0] = 0; }
}
