#include "reader/format_flags.h"

extern "C" {
#include <libavutil/opt.h>
}

#include "ffmpeg_ptr.h"

namespace framebridge {

int ApplyFormatFlags(AVDictionary** options, AVFormatContext* context) {
    const AVDictionaryEntry* given = av_dict_get(*options, "fflags", nullptr, 0);
    if (!given) return 0;
    // A value with '+' or '-' changes the flags in force: the trial starts
    // from the same defaults as `context`.
    FormatContextPtr trial(avformat_alloc_context());
    if (!trial) return AVERROR(ENOMEM);
    const int set = av_opt_set(trial.get(), "fflags", given->value, 0);
    if (set < 0) return set;
    const int ownsIo = context->pb ? AVFMT_FLAG_CUSTOM_IO : 0;
    context->flags = (trial->flags & ~AVFMT_FLAG_CUSTOM_IO) | ownsIo;
    return av_dict_set(options, "fflags", nullptr, 0);
}

}  // namespace framebridge
