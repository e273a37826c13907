/*
 * Opens the reader through its own Open, with a picture limit, and returns it as an untyped
 * handle.
 */
#include "limited_open.h"

#include "reader/avp_reader.h"

int32_t OpenReaderWithPictureLimit(const char* path, int64_t maxPixels, void** handle) {
    Decoder::ReaderSettings settings;
    settings.maxPixels = maxPixels;
    Decoder::AvpReader* reader = nullptr;
    const int32_t result = Decoder::AvpReader::Open(path, nullptr, 0, false, settings, &reader);
    *handle = reader;
    return result;
}
