#include "player/snapshot/device_name.h"

#include <iconv.h>

namespace corvexa {

namespace {

// Length of the UTF-8 sequence at bytes[at] when it is a valid one (no
// overlong forms, no surrogates, nothing above U+10FFFF); 0 otherwise.
size_t utf8SequenceLength(const std::string& bytes, size_t at) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length;
    uint32_t minimum, code;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, minimum = 0x80, code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, minimum = 0x800, code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + k) & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

bool isValidUtf8(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = utf8SequenceLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// Longest prefix of at most limit bytes that ends on a UTF-8 character boundary.
size_t utf8Cut(const std::string& bytes, size_t limit) {
    if (bytes.size() <= limit)
        return bytes.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xc0) == 0x80)
        --cut;
    return cut;
}

// Longest prefix of at most limit bytes that does not split a Big5 pair.
size_t big5Cut(const std::string& bytes, size_t limit) {
    size_t position = 0;
    while (position < bytes.size()) {
        const uint8_t lead = static_cast<uint8_t>(bytes[position]);
        const size_t length = (lead >= 0x81 && lead <= 0xfe) ? 2 : 1;
        if (position + length > limit || position + length > bytes.size())
            break;
        position += length;
    }
    return position;
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<uint8_t>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xc0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    return out;
}

std::string fromBig5(const std::string& bytes) {
    iconv_t converter = iconv_open("UTF-8", "CP950");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return latin1ToUtf8(bytes);
    std::string input = bytes;
    std::string output(input.size() * 4 + 4, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        // A byte that is no Big5: keep a replacement and go on with the next one.
        if (outLeft < 3)
            break;
        *out++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    output.resize(output.size() - outLeft);
    return output;
}

// text is valid UTF-8; each unsafe character becomes one '_'.
std::string makeSafeForFileName(const std::string& text) {
    std::string name;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceLength(text, at);
        const auto lead = static_cast<uint8_t>(text[at]);
        // Two-byte sequences from C2 80 to C2 9F are the C1 controls.
        const bool c1 = length == 2 && lead == 0xc2 && static_cast<uint8_t>(text[at + 1]) < 0xa0;
        if (length == 1 && (lead == '/' || lead == '\\' || lead < 0x20 || lead == 0x7f))
            name += '_';
        else if (c1)
            name += '_';
        else
            name.append(text, at, length ? length : 1);
        at += length ? length : 1;
    }
    // Leading dots would hide the file on Linux; a name of only dots would
    // name a directory. Both become underscores.
    for (char& c : name) {
        if (c != '.')
            break;
        c = '_';
    }
    return name;
}

} // namespace

std::string deviceNameForFileUtf8(const uint8_t* bytes, size_t maxLength) {
    size_t length = 0;
    while (length < maxLength && bytes[length] != 0)
        ++length;
    std::string raw(reinterpret_cast<const char*>(bytes), length);
    const size_t limit = kNamePrefixSize - 1;
    if (isValidUtf8(raw)) {
        raw.resize(utf8Cut(raw, limit));
        return makeSafeForFileName(raw);
    }
    raw.resize(big5Cut(raw, limit));
    return makeSafeForFileName(fromBig5(raw));
}

} // namespace corvexa
