// The library's version, from the header it was built with.
#include "framebridge.h"

extern "C" FRAMEBRIDGE_API int32_t GetLibraryVersion(void) { return FB_VERSION_NUMBER; }
