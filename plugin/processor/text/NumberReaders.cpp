/*
 * Reads decimal text into doubles with a hand-written grammar and std::from_chars, never through
 * the locale. scanMantissa walks the sign, the digits and one point, and records the decimal order
 * of the first nonzero digit. leadingNumber and wholeDecimal each add their own white-space and
 * exponent rules around that scan, pass the unsigned span to from_chars and put the sign back
 * afterwards. When from_chars reports a result out of range, order plus exponent decides between
 * the largest double and zero.
 */
#include "plugin/processor/text/NumberReaders.h"

#include <charconv>
#include <cstddef>
#include <limits>

namespace qw::core::numbers {
namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The signed mantissa both decimal grammars share: an optional sign, then
// digits with at most one decimal point, from `from` up to the first character
// that cannot continue it.
struct Mantissa
{
    bool negative = false;
    // The digits and point, without the sign: [begin, end).
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t digits = 0;
    // Decimal order of the first significant digit: tells a value too large
    // for a double from one too small when the conversion is out of range.
    long long order = 0;
    bool significant = false;
};

// Order counts the integer digits from the first nonzero one, or minus the zeros after the point
// that come before it: "123.4" gives 3 and "0.0012" gives -2. So order plus exponent above 0 means
// a value of at least 1.
Mantissa scanMantissa(std::string_view text, std::size_t from)
{
    Mantissa mantissa;
    auto i = from;
    // The sign is kept out of [begin, end) because from_chars refuses a leading '+'. A second
    // sign, as in "++5", stops the scan with no digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        mantissa.negative = text[i++] == '-';
    mantissa.begin = i;
    bool afterPoint = false;
    // The loop ends at the first character that is neither a digit nor the first point, so "1.2.3"
    // scans as "1.2".
    for (; i < text.size(); ++i)
    {
        char const c = text[i];
        if (isDigit(c))
        {
            ++mantissa.digits;
            if (! mantissa.significant && c != '0')
                mantissa.significant = true;
            if (mantissa.significant && ! afterPoint)
                ++mantissa.order;
            else if (! mantissa.significant && afterPoint)
                --mantissa.order;
        }
        else if (c == '.' && ! afterPoint)
            afterPoint = true;
        else
            break;
    }
    mantissa.end = i;
    return mantissa;
}

}

double leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    auto const n = text.size();
    while (i < n && isAsciiSpace(text[i]))
        ++i;

    auto const mantissa = scanMantissa(text, i);
    if (mantissa.digits == 0)
        return 0.0;
    i = mantissa.end;

    auto end = i;
    long long exponent = 0;
    // An exponent counts only with at least one digit after its optional sign. Otherwise end stays
    // at the mantissa, and "1e" or "1e+" reads as 1.
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        auto j = i + 1;
        bool negativeExponent = false;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            negativeExponent = text[j++] == '-';
        if (j < n && isDigit(text[j]))
        {
            // Digits past one billion are dropped, so the long long cannot overflow however long
            // the exponent text is.
            for (; j < n && isDigit(text[j]); ++j)
                if (exponent < 1'000'000'000)
                    exponent = exponent * 10 + (text[j] - '0');
            if (negativeExponent)
                exponent = -exponent;
            end = j;
        }
    }

    double value = 0.0;
    auto const [ptr, error] = std::from_chars(text.data() + mantissa.begin, text.data() + end, value,
                                              std::chars_format::general);
    // from_chars leaves value untouched when the result is out of range. For "1e999", order 1 plus
    // 999 is positive and gives the largest double; for "1e-999" the sum is negative and gives 0.
    if (error == std::errc::result_out_of_range)
    {
        bool const overflow = mantissa.significant && mantissa.order + exponent > 0;
        value = overflow ? std::numeric_limits<double>::max() : 0.0;
    }
    else if (error != std::errc() || ptr != text.data() + end)
        return 0.0;

    return mantissa.negative ? -value : value;
}

// Unlike leadingNumber, this skips no white space, so " 5" finds no mantissa digits and reads as
// none.
std::optional<double> wholeDecimal(std::string_view text)
{
    auto const n = text.size();
    auto const mantissa = scanMantissa(text, 0);
    if (mantissa.digits == 0)
        return std::nullopt;
    auto i = mantissa.end;

    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        std::size_t exponentDigits = 0;
        for (; i < n && isDigit(text[i]); ++i, ++exponentDigits)
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (text[i] - '0');
        if (exponentDigits == 0)
            return std::nullopt;
        if (negativeExponent)
            exponent = -exponent;
    }
    // Anything left after the mantissa and exponent, such as " ms" or a second "e3", refuses the
    // whole text.
    if (i != n)
        return std::nullopt;

    double value = 0.0;
    auto const [ptr, error] = std::from_chars(text.data() + mantissa.begin, text.data() + n, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
    {
        // Too large gives none instead of the largest double, while too small still reads as 0, as
        // "1e-400" does.
        if (mantissa.significant && mantissa.order + exponent > 0)
            return std::nullopt;
        value = 0.0;
    }
    else if (error != std::errc() || ptr != text.data() + n)
        return std::nullopt;
    return mantissa.negative ? -value : value;
}

}
