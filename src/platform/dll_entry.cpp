// The DLL entry point of the Windows build. The library needs nothing at
// load or unload: no threads, no global objects to set up.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
