/*
 * Parses a flat JSON object of integers into a fixed table and picks audio formats out of it by
 * key. Parse moves a Cursor through the text with ParseKey and ParseInt; the format functions then
 * look keys up with Get and write their outputs only once the keys they need are found. They do
 * not judge the values: KovHostFormatUsable is a separate check for the caller to make.
 */
#include "KovHostCommand.h"

#include <cstring>

namespace {

// Cursor over the text; never reads at or past end.
struct Cursor {
    const char* p;
    const char* end;

    void SkipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) {
            ++p;
        }
    }
    bool Take(char c)
    {
        // White space is consumed even when the character does not match, so a failed Take can
        // still move the cursor.
        SkipSpace();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
};

// cap counts characters without the ending NUL, so key must hold cap + 1 bytes.
bool ParseKey(Cursor* c, char* key, int cap)
{
    if (!c->Take('"')) {
        return false;
    }
    int n = 0;
    while (c->p < c->end && *c->p != '"') {
        if (*c->p == '\\' || n >= cap) {
            return false;
        }
        key[n++] = *c->p++;
    }
    if (c->p >= c->end) {
        return false;
    }
    ++c->p;
    key[n] = '\0';
    return true;
}

bool ParseInt(Cursor* c, int32_t* out)
{
    c->SkipSpace();
    bool negative = false;
    // No space is skipped after the sign, so "- 5" is refused.
    if (c->p < c->end && *c->p == '-') {
        negative = true;
        ++c->p;
    }
    int64_t v = 0;
    int digits = 0;
    while (c->p < c->end && *c->p >= '0' && *c->p <= '9') {
        v = v * 10 + (*c->p - '0');
        // Checked at each digit, so v cannot overflow however long the number is. The limit is one
        // above the largest int32 to let -2147483648 through; the positive 2147483648 is refused
        // after the sign is applied.
        if (v > 2147483648LL) {
            return false;
        }
        ++c->p;
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    v = negative ? -v : v;
    if (v > 2147483647LL) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool KovHostFlatJson::Parse(const char* text, size_t len)
{
    m_count = 0;
    if (text == nullptr) {
        return false;
    }
    const void* nul = std::memchr(text, '\0', len);
    Cursor c{text, nul != nullptr ? static_cast<const char*>(nul) : text + len};
    if (!c.Take('{')) {
        return false;
    }
    bool ok = true;
    if (!c.Take('}')) {
        do {
            if (m_count >= kMaxMembers) {
                ok = false;
                break;
            }
            Member& m = m_members[m_count];
            // The slot is filled in place but counted only when the whole member has parsed, so
            // Get does not see a half-read one.
            ok = ParseKey(&c, m.key, kMaxKeyLen) && c.Take(':') && ParseInt(&c, &m.value);
            if (!ok) {
                break;
            }
            ++m_count;
        } while (c.Take(','));
        // A comma before the closing brace fails earlier, as the loop then expects another key.
        ok = ok && c.Take('}');
    }
    c.SkipSpace();
    // Text after the object makes the whole input invalid, and resetting the count hides the
    // members already read.
    if (!ok || c.p != c.end) {
        m_count = 0;
        return false;
    }
    return true;
}

bool KovHostFlatJson::Get(const char* key, int32_t* value) const
{
    // Parse keeps duplicate keys, and the first one in the text wins here.
    for (int i = 0; i < m_count; ++i) {
        if (std::strcmp(m_members[i].key, key) == 0) {
            *value = m_members[i].value;
            return true;
        }
    }
    return false;
}

bool KovHostFormatFromCommand(const KovHostFlatJson& json, KovHostAudioFormat* out)
{
    int32_t version = 0;
    KovHostAudioFormat f;
    if (!json.Get("version", &version) || version != kKovCommandVersion || !json.Get("channels", &f.channels) ||
        !json.Get("codec", &f.codec) || !json.Get("sampleFmt", &f.sampleFmt) ||
        !json.Get("sampleRate", &f.sampleRate) || !json.Get("sampleNum", &f.sampleNum)) {
        return false;
    }
    *out = f;
    return true;
}

namespace {

bool DirectionFromConfig(const KovHostFlatJson& json, const char* prefix, KovHostAudioFormat* out)
{
    auto get = [&](const char* suffix, int32_t* v) {
        char key[KovHostFlatJson::kMaxKeyLen + 1];
        // The copy is unbounded, so prefix and suffix together must fit kMaxKeyLen; the longest in
        // use, such as "recordChannels", has 14 characters.
        std::strcpy(key, prefix);
        std::strcat(key, suffix);
        return json.Get(key, v);
    };
    KovHostAudioFormat f;
    int32_t samTimes = 0;
    // The "Samples" key carries the sample rate; the packet length comes from "SamTimes", in
    // milliseconds.
    if (!get("Channels", &f.channels) || !get("Codec", &f.codec) || !get("Format", &f.sampleFmt) ||
        !get("Samples", &f.sampleRate) || !get("SamTimes", &samTimes)) {
        return false;
    }
    // 20 ms at 48000 Hz gives 960 samples. The product is taken in 64 bits because two int32
    // values can exceed 32 bits before the division.
    f.sampleNum = static_cast<int32_t>(static_cast<int64_t>(samTimes) * f.sampleRate / 1000);
    *out = f;
    return true;
}

}  // namespace

bool KovHostFormatsFromConfig(const KovHostFlatJson& json, KovHostAudioFormat* play, KovHostAudioFormat* record)
{
    KovHostAudioFormat p;
    KovHostAudioFormat r;
    // Both directions are read into locals first, so a missing record key leaves *play untouched
    // as well.
    if (!DirectionFromConfig(json, "play", &p) || !DirectionFromConfig(json, "record", &r)) {
        return false;
    }
    *play = p;
    *record = r;
    return true;
}

bool KovHostFormatUsable(const KovHostAudioFormat& f)
{
    const bool rateOk = f.sampleRate == 8000 || f.sampleRate == 12000 || f.sampleRate == 16000 ||
                        f.sampleRate == 24000 || f.sampleRate == 48000;
    // The packet limits scale with the rate: 8 to 960 samples at 8000 Hz, 48 to 5760 at 48000 Hz.
    return (f.codec == 0 || f.codec == 1) && f.sampleFmt == 1 && (f.channels == 1 || f.channels == 2) && rateOk &&
           f.sampleNum >= f.sampleRate / 1000 && f.sampleNum <= f.sampleRate * 120 / 1000;
}
