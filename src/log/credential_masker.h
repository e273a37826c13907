// Replaces credentials in text by "***" as the text streams through: the
// user information of URLs and the values of authorization headers. One
// owner (the log router, fbMaskCredentials) feeds it in pieces of any size;
// a credential cut between two pieces is masked all the same, since the
// masker holds back what it cannot judge yet until the text that decides
// arrives.
#pragma once

#include <cstddef>

namespace framebridge {
namespace Log {

class CredentialMasker {
public:
    // Receives the masked text, in pieces.
    using Sink = void (*)(void* context, const char* bytes, size_t count);

    CredentialMasker(Sink sink, void* context) : sink_(sink), context_(context) {}

    void Feed(const char* text, size_t length) noexcept;
    // The text has ended: what is held back is judged and passed on.
    void Finish() noexcept;

private:
    enum class State {
        Text,          // ordinary text
        Authority,     // after "scheme://": holding the authority back
        HeaderSpace,   // after "Authorization:": blanks before the scheme word
        HeaderScheme,  // holding back the word that may name the scheme
        HeaderSecret,  // the rest of the header's value: dropped
    };
    // Longest authority held whole; a longer one is masked up to its last
    // "@" all the same, at the cost of part of its host name.
    static constexpr size_t kAuthorityCapacity = 2048;
    // "Basic", "Digest", "Bearer", ...; a longer first word is no scheme.
    static constexpr size_t kSchemeCapacity = 32;
    // Enough to recognise "://" and a boundary before "authorization:".
    static constexpr size_t kRecentCapacity = 16;

    void Put(char c) noexcept;
    void PutText(char c) noexcept;
    void Hold(char c) noexcept;
    void PassAuthority() noexcept;
    void Write(const char* bytes, size_t count) noexcept { sink_(context_, bytes, count); }
    void Remember(char c) noexcept;
    bool RecentEndsWith(const char* suffix, size_t length) const noexcept;
    bool RecentEndsWithHeaderName() const noexcept;

    Sink sink_;
    void* context_;
    State state_ = State::Text;
    char recent_[kRecentCapacity] = {};
    size_t recentLength_ = 0;
    char authority_[kAuthorityCapacity] = {};
    size_t authorityLength_ = 0;
    bool authorityCut_ = false;  // part of a long authority was dropped
    char scheme_[kSchemeCapacity] = {};
    size_t schemeLength_ = 0;
};

// The length of `text` (length bytes) with its credentials masked; writes
// the masked text and a NUL to `out` only when outSize exceeds that length.
size_t MaskCredentials(const char* text, size_t length, char* out, size_t outSize) noexcept;

}  // namespace Log
}  // namespace framebridge
