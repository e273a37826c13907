#include "reader/format_flags.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "ffmpeg_ptr.h"

namespace framebridge {

namespace {

// Works `key`'s value out on a context of its own: a value with '+' or '-'
// changes the flags in force, and the trial starts from the same defaults as
// the open's context. Takes the key out of `options`; `*applied` is false
// when the host did not give it.
int TakeFlags(AVDictionary** options, const char* key, int (*field)(const AVFormatContext&),
              int* value, bool* applied) {
    *applied = false;
    const AVDictionaryEntry* given = av_dict_get(*options, key, nullptr, 0);
    if (!given) return 0;
    FormatContextPtr trial(avformat_alloc_context());
    if (!trial) return AVERROR(ENOMEM);
    const int set = av_opt_set(trial.get(), key, given->value, 0);
    if (set < 0) return set;
    *value = field(*trial);
    *applied = true;
    return av_dict_set(options, key, nullptr, 0);
}

}  // namespace

int ApplyFormatFlags(AVDictionary** options, AVFormatContext* context) {
    int value = 0;
    bool applied = false;
    int result = TakeFlags(
        options, "fflags", [](const AVFormatContext& trial) { return trial.flags; }, &value,
        &applied);
    if (result < 0) return result;
    if (applied) {
        const int ownsIo = context->pb ? AVFMT_FLAG_CUSTOM_IO : 0;
        context->flags = (value & ~AVFMT_FLAG_CUSTOM_IO) | ownsIo;
    }
    result = TakeFlags(
        options, "avioflags", [](const AVFormatContext& trial) { return trial.avio_flags; }, &value,
        &applied);
    if (result < 0) return result;
    if (applied) context->avio_flags = value & AVIO_FLAG_DIRECT;
    return 0;
}

}  // namespace framebridge
