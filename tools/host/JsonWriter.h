#pragma once

#include <string>
#include <vector>

namespace qw::host {

// Writes one JSON document into a string, member by member. The host tool's
// output is small and flat, so the writer keeps only a stack of "first member
// written" flags; the caller is trusted to open and close in matching pairs.
// Strings are written as their UTF-8 bytes with quote, backslash and control
// characters escaped; a non-finite number is written as null.
class JsonWriter
{
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();

    JsonWriter& key(std::string const& name);

    JsonWriter& value(std::string const& text);
    JsonWriter& value(char const* text);
    JsonWriter& value(double number);
    JsonWriter& value(int number);
    JsonWriter& value(long long number);
    JsonWriter& value(unsigned number);
    JsonWriter& value(bool flag);
    JsonWriter& null();

    template <typename T>
    JsonWriter& member(std::string const& name, T const& v)
    {
        key(name);
        return value(v);
    }

    std::string const& text() const { return out; }

private:
    void separate();

    std::string out;
    std::vector<bool> hasMember;
    bool afterKey = false;
};

std::string jsonQuote(std::string const& text);

}
