/*
 * Builds JSON text by appending to one string, with separate() deciding before each key or value
 * whether a comma is needed. hasMember holds one flag per open object or array, set once its first
 * member is written, and afterKey keeps the value that directly follows a key from getting a
 * comma. Numbers go through snprintf or to_string, and strings through jsonQuote.
 */
#include "tools/host/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace qw::host {

std::string jsonQuote(std::string const& text)
{
    std::string out = "\"";
    for (char ch : text)
    {
        auto const c = static_cast<unsigned char>(ch);
        // Bytes at or above 0x20 pass through unchanged, so UTF-8 multi-byte sequences are copied
        // as they are; only quote, backslash and control bytes are rewritten.
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            }
            else
            {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

void JsonWriter::separate()
{
    // A value right after its key belongs to that key, so it consumes the flag and adds no comma.
    if (afterKey)
    {
        afterKey = false;
        return;
    }
    // At the top level the stack is empty and nothing is separated; inside a container the first
    // member sets the flag and every later member is preceded by a comma.
    if (!hasMember.empty())
    {
        if (hasMember.back())
            out += ',';
        hasMember.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject()
{
    separate();
    out += '{';
    hasMember.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    out += '}';
    hasMember.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    separate();
    out += '[';
    hasMember.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    out += ']';
    hasMember.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string const& name)
{
    separate();
    out += jsonQuote(name);
    out += ':';
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string const& text)
{
    separate();
    out += jsonQuote(text);
    return *this;
}

JsonWriter& JsonWriter::value(char const* text)
{
    return value(std::string(text));
}

JsonWriter& JsonWriter::value(double number)
{
    if (!std::isfinite(number))
        return null();
    separate();
    char buffer[32];
    // %.9g keeps nine significant digits, so 0.5 prints as 0.5 and 1e-10 as 1e-10, with no
    // trailing zeros.
    std::snprintf(buffer, sizeof buffer, "%.9g", number);
    out += buffer;
    return *this;
}

JsonWriter& JsonWriter::value(int number)
{
    // int and unsigned are widened to long long so both take one path; every value of either type
    // fits.
    return value(static_cast<long long>(number));
}

JsonWriter& JsonWriter::value(unsigned number)
{
    return value(static_cast<long long>(number));
}

JsonWriter& JsonWriter::value(long long number)
{
    separate();
    out += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag)
{
    separate();
    out += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    separate();
    out += "null";
    return *this;
}

}
