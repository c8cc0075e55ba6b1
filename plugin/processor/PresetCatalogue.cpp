#include "plugin/processor/PresetCatalogue.h"

#include "plugin/processor/StateText.h"
#include "update/protocol/socket/UniqueFd.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qw::core {
namespace {

constexpr std::string_view kPresetSuffix = ".qw-preset.xml";

// Deeper documents are refused before the framework's recursive XML reader
// sees them; a preset document is one element deep.
constexpr int kMaxElementDepth = 64;

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        auto const lead = static_cast<unsigned char>(text[i]);
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) { extra = 1; code = lead & 0x1Fu; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; code = lead & 0x0Fu; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; code = lead & 0x07u; minimum = 0x10000; }
        else return false;

        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            auto const next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view needle)
{
    auto const lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    auto const found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                   [&](char a, char b) { return lower(a) == lower(b); });
    return found != text.end();
}

// An upper bound of the element nesting the framework's reader would recurse
// into: comments, CDATA sections and processing instructions are skipped
// whole, quoted attribute values inside a tag are skipped, "</" closes and
// "/>" ends an element at once.
bool nestingWithinLimit(std::string_view text)
{
    int depth = 0;
    std::size_t i = 0;
    auto const skipPast = [&](std::string_view terminator) {
        auto const at = text.find(terminator, i);
        i = (at == std::string_view::npos) ? text.size() : at + terminator.size();
    };

    while (i < text.size())
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        auto const rest = text.substr(i);
        if (rest.starts_with("<!--")) { i += 4; skipPast("-->"); continue; }
        if (rest.starts_with("<![CDATA[")) { i += 9; skipPast("]]>"); continue; }
        if (rest.starts_with("<?")) { i += 2; skipPast("?>"); continue; }
        if (rest.starts_with("</"))
        {
            depth = std::max(0, depth - 1);
            i += 2;
            skipPast(">");
            continue;
        }

        ++i;
        char quote = 0;
        bool selfClosing = false;
        while (i < text.size())
        {
            char const c = text[i++];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                selfClosing = text[i - 2] == '/';
                break;
            }
        }
        if (! selfClosing && ++depth > kMaxElementDepth)
            return false;
    }
    return true;
}

// Every "&" must start a predefined entity or a character reference that is
// terminated and names a valid code point. The framework's reader runs past
// the end of its text on an unterminated hexadecimal reference, and there is
// no DTD to define other names.
bool referencesWellFormed(std::string_view text)
{
    for (auto at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1))
    {
        auto const rest = text.substr(at + 1);
        bool named = false;
        for (std::string_view entity : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            named = named || rest.starts_with(entity);
        if (named)
            continue;

        if (! rest.starts_with("#"))
            return false;
        bool const hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
        std::size_t i = hex ? 2 : 1;
        std::uint32_t code = 0;
        std::size_t digits = 0;
        for (; i < rest.size() && rest[i] != ';'; ++i, ++digits)
        {
            char const c = rest[i];
            int value = -1;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            if (value < 0 || digits >= 7)
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(value);
        }
        if (i >= rest.size() || digits == 0 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

bool isSmallRegularFile(struct stat const& info)
{
    return S_ISREG(info.st_mode) && info.st_size >= 0
        && static_cast<std::uint64_t>(info.st_size) <= kMaxPresetFileBytes;
}

// Reads a preset file that is (or links to) a regular file of at most
// kMaxPresetFileBytes. The name is checked with stat before it is opened, and
// the opened descriptor again, so that a FIFO or a device never gets a
// blocking open or read.
std::optional<std::string> readPresetFile(int folderFd, char const* name)
{
    struct stat info {};
    if (::fstatat(folderFd, name, &info, 0) != 0 || ! isSmallRegularFile(info))
        return std::nullopt;

    qw::update::UniqueFd const file { ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };
    if (! file.valid() || ::fstat(file.get(), &info) != 0 || ! isSmallRegularFile(info))
        return std::nullopt;

    // Sized by the file, but read to the end: a file that grew past the cap
    // since it was checked is refused too.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t total = 0;
    for (;;)
    {
        if (total == bytes.size())
        {
            if (bytes.size() > kMaxPresetFileBytes)
                return std::nullopt;
            bytes.resize(std::min(2 * bytes.size(), kMaxPresetFileBytes + 1));
        }
        auto const got = ::read(file.get(), bytes.data() + total, bytes.size() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    bytes.resize(total);
    return bytes;
}

// The direct children of the folder whose names end in the preset suffix and
// are valid UTF-8 (an entry's path must survive the round trip through a
// String), sorted bytewise, which for UTF-8 is code-point order.
std::vector<std::string> listPresetNames(DIR* folder)
{
    std::vector<std::string> names;
    while (auto* entry = ::readdir(folder))
    {
        std::string_view const name(entry->d_name);
        if (name.size() >= kPresetSuffix.size() && name.ends_with(kPresetSuffix) && isValidUtf8(name))
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

juce::String fallbackName(juce::String const& path)
{
    auto const slash = path.lastIndexOfChar('/');
    auto const dot = path.lastIndexOfChar('.');
    return dot > slash ? path.substring(slash + 1, dot) : path.substring(slash + 1);
}

}

std::unique_ptr<juce::XmlElement> parseCheckedMarkup(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (bytes.size() > kMaxPresetFileBytes || ! isValidUtf8(bytes))
        return nullptr;
    if (containsIgnoringAsciiCase(bytes, "<!DOCTYPE") || containsIgnoringAsciiCase(bytes, "<!ENTITY"))
        return nullptr;
    // Processing instructions are allowed only as the XML declaration at the
    // start: the framework's reader loops for ever on one inside an element
    // that is followed by text.
    if (bytes.find("<?", 1) != std::string_view::npos)
        return nullptr;
    if (! nestingWithinLimit(bytes) || ! referencesWellFormed(bytes))
        return nullptr;

    juce::XmlDocument document(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    return document.getDocumentElement();
}

std::optional<std::string> readUserPresetFile(juce::String const& path)
{
    if (path.isEmpty())
        return std::nullopt;
    return readPresetFile(AT_FDCWD, path.toRawUTF8());
}

std::unique_ptr<juce::XmlElement> unwrapStateDocument(juce::MemoryBlock const& block)
{
    // The framework's wrapper: magic, little-endian text length, the text and
    // a terminating zero that the length does not count.
    constexpr std::uint32_t kMagic = 0x21324356;
    auto const* bytes = static_cast<unsigned char const*>(block.getData());
    auto const size = block.getSize();
    if (size <= 8 || bytes == nullptr)
        return nullptr;
    auto const word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
             | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    if (word(0) != kMagic)
        return nullptr;
    auto const length = static_cast<std::size_t>(word(4));
    if (length == 0 || length > size - 8)
        return nullptr;
    return parseCheckedMarkup(std::string_view(reinterpret_cast<char const*>(bytes + 8), length));
}

std::optional<UserPresetAttributes> readUserPresetAttributes(std::string_view bytes)
{
    auto const xml = parseCheckedMarkup(bytes);
    if (xml == nullptr)
        return std::nullopt;

    auto const tree = juce::ValueTree::fromXml(*xml);
    if (! tree.isValid())
        return std::nullopt;

    UserPresetAttributes attributes;
    attributes.product = tree.getProperty("product").toString();
    if (tree.hasProperty("state"))
        attributes.state = tree.getProperty("state").toString();
    if (tree.hasProperty("name"))
        attributes.name = tree.getProperty("name").toString();
    return attributes;
}

void PresetCatalogue::refresh()
{
    entries.clear();

    for (int j = 0; j < factoryNames.size(); ++j)
        entries.push_back({ factoryNames[j], true, j, {}, j < factoryCategories.size() ? factoryCategories[j] : juce::String() });

    auto const folderPath = folder.getFullPathName();
    if (folderPath.isNotEmpty())
    {
        qw::update::UniqueFd folderFd { ::open(folderPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        std::unique_ptr<DIR, int (*)(DIR*)> listing(folderFd.valid() ? ::fdopendir(folderFd.get()) : nullptr, ::closedir);
        if (listing != nullptr)
        {
            // The listing owns the descriptor now and closes it with itself.
            int const fd = folderFd.release();

            for (auto const& name : listPresetNames(listing.get()))
            {
                auto const bytes = readPresetFile(fd, name.c_str());
                if (! bytes)
                    continue;
                auto const attributes = readUserPresetAttributes(*bytes);
                if (! attributes || attributes->product != product)
                    continue;

                juce::String group;
                if (stateGroup && attributes->state)
                    if (auto const state = decodeStateText(attributes->state->toRawUTF8()))
                        group = stateGroup(*state);

                auto const path = folder.getChildFile(juce::String::fromUTF8(name.data(), static_cast<int>(name.size())))
                                      .getFullPathName();
                entries.push_back({ attributes->name.value_or(fallbackName(path)), false, -1, path, group });
            }
        }
    }

    std::stable_sort(entries.begin(), entries.end(), [](PresetEntry const& a, PresetEntry const& b) {
        if (a.isFactory != b.isFactory)
            return a.isFactory;
        return a.group.compare(b.group) < 0;
    });
}

}
