#include "log/credential_masker.h"

#include <cstring>

namespace framebridge {
namespace Log {

namespace {

constexpr char kMask[] = "***";
constexpr size_t kMaskLength = sizeof kMask - 1;
// Matched without regard to case; "Proxy-Authorization:" ends with it.
constexpr char kHeaderName[] = "authorization:";
constexpr size_t kHeaderNameLength = sizeof kHeaderName - 1;

// FFmpeg (av_url_split) ends the authority at the first of these and takes
// its last "@" as the end of the user information, so blanks, quotes and
// further "@" signs may all belong to a password. A line end ends it too:
// lines are what the log passes on.
bool EndsAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '\n' || c == '\r'; }
bool EndsLine(char c) { return c == '\n' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t LastAt(const char* text, size_t length) {
    for (size_t i = length; i > 0; --i)
        if (text[i - 1] == '@') return i - 1;
    return length;
}

}  // namespace

void CredentialMasker::Feed(const char* text, size_t length) noexcept {
    for (size_t i = 0; i < length; ++i) Put(text[i]);
}

void CredentialMasker::Finish() noexcept {
    if (state_ == State::Authority) PassAuthority();
    // A lone word after "Authorization:" is the credential itself.
    if (state_ == State::HeaderScheme) Write(kMask, kMaskLength);
    state_ = State::Text;
    recentLength_ = 0;
}

void CredentialMasker::Put(char c) noexcept {
    switch (state_) {
        case State::Text: PutText(c); return;
        case State::Authority:
            if (!EndsAuthority(c)) {
                Hold(c);
                return;
            }
            PassAuthority();
            state_ = State::Text;
            PutText(c);
            return;
        case State::HeaderSpace:
            if (IsBlank(c)) {
                Write(&c, 1);
            } else if (EndsLine(c)) {
                state_ = State::Text;
                PutText(c);
            } else {
                state_ = State::HeaderScheme;
                schemeLength_ = 0;
                scheme_[schemeLength_++] = c;
            }
            return;
        case State::HeaderScheme:
            if (IsBlank(c)) {
                // "Basic", "Digest": the scheme stays readable, the rest
                // (the encoded password, a digest's user name and response)
                // does not.
                Write(scheme_, schemeLength_);
                Write(&c, 1);
                Write(kMask, kMaskLength);
                state_ = State::HeaderSecret;
            } else if (EndsLine(c)) {
                Write(kMask, kMaskLength);
                state_ = State::Text;
                PutText(c);
            } else if (schemeLength_ == kSchemeCapacity) {
                Write(kMask, kMaskLength);
                state_ = State::HeaderSecret;
            } else {
                scheme_[schemeLength_++] = c;
            }
            return;
        case State::HeaderSecret:
            if (EndsLine(c)) {
                state_ = State::Text;
                PutText(c);
            }
            return;
    }
}

void CredentialMasker::PutText(char c) noexcept {
    Write(&c, 1);
    Remember(c);
    if (RecentEndsWith("://", 3)) {
        state_ = State::Authority;
        authorityLength_ = 0;
        authorityCut_ = false;
    } else if (RecentEndsWithHeaderName()) {
        state_ = State::HeaderSpace;
        recentLength_ = 0;
    }
}

void CredentialMasker::Hold(char c) noexcept {
    if (authorityLength_ == kAuthorityCapacity) {
        // Everything before the last "@" is user information whatever
        // follows; without one, what is held may be user information too.
        const size_t at = LastAt(authority_, authorityLength_);
        if (at < authorityLength_ && at > 0) {
            std::memmove(authority_, authority_ + at, authorityLength_ - at);
            authorityLength_ -= at;
        } else {
            authorityLength_ = 0;
        }
        authorityCut_ = true;
    }
    authority_[authorityLength_++] = c;
}

void CredentialMasker::PassAuthority() noexcept {
    const size_t at = LastAt(authority_, authorityLength_);
    const bool hasUserInfo = at < authorityLength_ && at > 0;
    if (authorityCut_ || hasUserInfo) {
        // After a cut, what is held lies after every "@" dropped: host only
        // once its own last "@" is left out.
        const size_t from = at < authorityLength_ ? at : 0;
        Write(kMask, kMaskLength);
        Write(authority_ + from, authorityLength_ - from);
    } else {
        Write(authority_, authorityLength_);
    }
    // The authority's end may start another URL ("'rtsp://cam' and
    // 'http:" ended by the "/" of "//"), so its tail counts as recent text.
    recentLength_ = 0;
    const size_t tail = authorityLength_ < kRecentCapacity ? authorityLength_ : kRecentCapacity;
    for (size_t i = authorityLength_ - tail; i < authorityLength_; ++i) Remember(authority_[i]);
}

void CredentialMasker::Remember(char c) noexcept {
    if (recentLength_ == kRecentCapacity) {
        std::memmove(recent_, recent_ + 1, kRecentCapacity - 1);
        --recentLength_;
    }
    recent_[recentLength_++] = c;
}

bool CredentialMasker::RecentEndsWith(const char* suffix, size_t length) const noexcept {
    return recentLength_ >= length &&
           std::memcmp(recent_ + recentLength_ - length, suffix, length) == 0;
}

bool CredentialMasker::RecentEndsWithHeaderName() const noexcept {
    if (recentLength_ < kHeaderNameLength) return false;
    const size_t start = recentLength_ - kHeaderNameLength;
    for (size_t i = 0; i < kHeaderNameLength; ++i)
        if (Lower(recent_[start + i]) != kHeaderName[i]) return false;
    // "Authorization:" and "Proxy-Authorization:", not "XAuthorization:".
    return start == 0 || !IsAlphanumeric(recent_[start - 1]);
}

size_t MaskCredentials(const char* text, size_t length, char* out, size_t outSize) noexcept {
    size_t needed = 0;
    CredentialMasker counter(
        [](void* context, const char*, size_t count) { *static_cast<size_t*>(context) += count; },
        &needed);
    counter.Feed(text, length);
    counter.Finish();
    if (!out || outSize <= needed) return needed;
    char* at = out;
    CredentialMasker writer(
        [](void* context, const char* bytes, size_t count) {
            char*& position = *static_cast<char**>(context);
            std::memcpy(position, bytes, count);
            position += count;
        },
        &at);
    writer.Feed(text, length);
    writer.Finish();
    *at = '\0';
    return needed;
}

}  // namespace Log
}  // namespace framebridge
