/* Loads framebridge.dll the way a host without the import library does
 * (LoadLibrary + GetProcAddress), resolves every name given on the command
 * line, and makes a few calls through the resolved pointers so that the DLL's
 * entry point and its process lock run for real.
 * Usage: dll_load_check.exe framebridge.dll NAME... */
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

typedef void (*InitializeFn)(void);
typedef int32_t (*CreateFn)(void**);
typedef int32_t (*FreeDecoderFn)(void**);

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: dll_load_check framebridge.dll NAME...\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        if (!GetProcAddress(dll, argv[i])) {
            fprintf(stderr, "GetProcAddress(%s) failed\n", argv[i]);
            ++failures;
        }
    }

    /* Function pointers from GetProcAddress come as FARPROC; the cast through
     * void* is how Windows code converts them. */
    InitializeFn initialize = (InitializeFn)(void*)GetProcAddress(dll, "avpInitialize");
    CreateFn create = (CreateFn)(void*)GetProcAddress(dll, "Create");
    FreeDecoderFn freeDecoder = (FreeDecoderFn)(void*)GetProcAddress(dll, "FreeDecoder");
    if (initialize && create && freeDecoder) {
        initialize();
        initialize(); /* a second call is harmless */
        void* handle = NULL;
        int32_t created = create(&handle);
        if (created != 0 || handle == NULL) {
            fprintf(stderr, "Create through the DLL returned %d with handle %p\n", (int)created, handle);
            ++failures;
        }
        int32_t freed = freeDecoder(&handle);
        if (freed != 0 || handle != NULL) {
            fprintf(stderr, "FreeDecoder through the DLL returned %d and left handle %p\n", (int)freed, handle);
            ++failures;
        }
    } else {
        fprintf(stderr, "avpInitialize, Create or FreeDecoder is missing\n");
        ++failures;
    }

    if (!FreeLibrary(dll)) {
        fprintf(stderr, "FreeLibrary failed: error %lu\n", GetLastError());
        ++failures;
    }
    printf("%d of %d names resolved; %d failures\n", argc - 2 - failures, argc - 2, failures);
    return failures == 0 ? 0 : 1;
}
