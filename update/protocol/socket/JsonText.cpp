/*
 * Checks and encodes UTF-8 byte by byte and escapes one byte of JSON string content; no state is
 * kept between calls.
 */
#include "update/protocol/socket/JsonText.h"

namespace qw::update {

std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    auto const lead = byte(i);
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    // low and high bound the second byte only. Narrowing them for E0, ED, F0 and F4 refuses
    // overlong forms, surrogates and code points above U+10FFFF; for example ED A0 80 (a
    // surrogate) fails because A0 is above 9F.
    unsigned char low = 0x80, high = 0xBF;
    // Lead bytes C0, C1 and F5 to FF, and continuation bytes 80 to BF, match no branch and give 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0)
        length = 3, low = 0xA0;
    else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        length = 3;
    else if (lead == 0xED)
        length = 3, high = 0x9F;
    else if (lead == 0xF0)
        length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    else if (lead == 0xF4)
        length = 4, high = 0x8F;
    else
        return 0;

    // i lies inside text, so the subtraction cannot wrap; a sequence cut off by the end of text
    // gives 0.
    if (text.size() - i < length)
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

bool isWellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        // A zero length stops the scan at the first bad byte; otherwise i jumps over the whole
        // sequence, so C3 A9 advances it by 2.
        auto const length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        // U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, bits 6 to 11 are 0x02, and the low six bits
        // are 0x2C.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendEscapedByte(std::string& out, unsigned char byte)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    switch (byte)
    {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20)
            {
                out += "\\u00";
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 0xF];
            }
            else
            {
                out += static_cast<char>(byte);
            }
    }
}

}
