/*
 * Tests how presets are listed, and the state and attribute readers behind that listing.
 * decodeStateText is checked against the framework's length-prefixed encoding. makeCatalogue sets
 * up a PresetCatalogue with three factory names and categories, a state-group callback and a
 * folder. Each refresh() must rebuild the entries as factory presets followed by user files, in
 * the order that expectEntries checks. Later tests fill a temporary folder with malformed,
 * oversized, linked and special files, and check readUserPresetAttributes against crafted XML for
 * nesting, references and markup rules.
 */
#include "plugin/processor/PresetCatalogue.h"
#include "plugin/processor/StateText.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qw::core::PresetCatalogue;
using qw::core::PresetEntry;

// The state attribute is written in the MemoryBlock text form that decodeStateText is shown below
// to accept.
std::string encode(std::string const& bytes)
{
    juce::MemoryBlock block(bytes.data(), bytes.size());
    return block.toBase64Encoding().toStdString();
}

// The name attribute is optional, and an empty product leaves the product attribute out entirely,
// which is how the "No Product" file is made.
std::string presetDocument(std::string const& product, std::string const& state, char const* name = nullptr)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QWUIUserPreset";
    if (name != nullptr)
        text += std::string(" name=\"") + name + "\"";
    if (! product.empty())
        text += " product=\"" + product + "\"";
    text += " state=\"" + state + "\"/>\r\n";
    return text;
}

// The group of a test preset is the decoded state itself.
juce::String groupFromState(juce::MemoryBlock const& block)
{
    return block.toString();
}

PresetCatalogue makeCatalogue(std::filesystem::path const& folder)
{
    PresetCatalogue catalogue;
    // The categories pair with the names by index, so Chaos and Drill fall under Grain and Freeze
    // under Movement.
    catalogue.factoryNames = { "Chaos", "Drill", "Freeze" };
    catalogue.factoryCategories = { "Grain", "Grain", "Movement" };
    catalogue.stateGroup = groupFromState;
    catalogue.folder = juce::File(juce::String(folder.string()));
    catalogue.product = "Aloft";
    return catalogue;
}

// Factory entries expect their factory index and an empty fileName; user files expect index -1 and
// a file name relative to the folder.
struct Expected
{
    char const* name;
    bool isFactory;
    int index;
    char const* fileName;
    char const* group;
};

void expectEntries(PresetCatalogue const& catalogue, std::filesystem::path const& folder, std::vector<Expected> const& expected)
{
    juce::StringArray names;
    for (auto const& entry : catalogue.entries)
        names.add(entry.name);
    ASSERT_EQ(catalogue.entries.size(), expected.size()) << names.joinIntoString(", ");
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i].name);
        auto const& entry = catalogue.entries[i];
        EXPECT_EQ(entry.name, juce::String::fromUTF8(expected[i].name));
        EXPECT_EQ(entry.isFactory, expected[i].isFactory);
        EXPECT_EQ(entry.index, expected[i].index);
        // An empty fileName means the entry's file must be empty, not the folder path itself.
        auto const file = expected[i].fileName[0] == 0 ? std::string() : (folder / expected[i].fileName).string();
        EXPECT_EQ(entry.file, juce::String::fromUTF8(file.c_str()));
        EXPECT_EQ(entry.group, juce::String(expected[i].group));
    }
}

TEST(StateText, DecodesTheFrameworkEncodingAndRefusesAnythingElse)
{
    auto const abc = qw::core::decodeStateText("3.gI1X");
    ASSERT_TRUE(abc);
    EXPECT_EQ(abc->toString(), "abc");
    auto const empty = qw::core::decodeStateText("0.");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->getSize(), 0u);

    // Sizes 1, 2 and 5 end on partial groups of the encoding, and 64 and 1000 end on full groups.
    // The i * 37 + 11 pattern fills the bytes with varied values.
    for (std::size_t size : { 1u, 2u, 5u, 64u, 1000u })
    {
        juce::MemoryBlock block(size);
        for (std::size_t i = 0; i < size; ++i)
            static_cast<char*>(block.getData())[i] = static_cast<char>(i * 37 + 11);
        auto const decoded = qw::core::decodeStateText(block.toBase64Encoding().toStdString());
        ASSERT_TRUE(decoded) << size;
        EXPECT_EQ(*decoded, block) << size;
    }

    struct Case { char const* name; std::string text; };
    // Each text breaks exactly one rule. For the cap case, n bytes need ceil(8n / 6) body
    // characters, written as (8n + 5) / 6. The body is therefore the right length, and only the
    // declared length, one over kMaxStateBytes, is wrong. "YWJj" is standard base64 with no length
    // prefix.
    std::vector<Case> const refused = {
        { "negative length", "-1." },
        { "plus sign", "+3.gI1X" },
        { "leading blank", " 3.gI1X" },
        { "no dot", "3gI1X" },
        { "empty", "" },
        { "no length", ".gI1X" },
        { "huge length", "4294967296.gI1X" },
        { "length over the cap", std::to_string(qw::core::kMaxStateBytes + 1) + "." + std::string((8 * (qw::core::kMaxStateBytes + 1) + 5) / 6, 'A') },
        { "body too short", "3.gI1" },
        { "body too long", "3.gI1XA" },
        { "character outside the alphabet", "3.gI1=" },
        { "RFC 4648 text", "YWJj" },
        { "trailing blank", "3.gI1X " },
    };
    for (auto const& c : refused)
        EXPECT_FALSE(qw::core::decodeStateText(c.text)) << c.name;
}

TEST(PresetCatalogue, ListsFactoryPresetsFirstThenUserFilesByGroupAndPath)
{
    qw::test::TempDir dir;
    auto const& folder = dir.path();
    qw::test::writeFile(folder / "a.qw-preset.xml", presetDocument("Aloft", encode("Movement"), "Zeta"));
    qw::test::writeFile(folder / "b.qw-preset.xml", presetDocument("Aloft", encode("Grain")));
    qw::test::writeFile(folder / "c.qw-preset.xml", presetDocument("Aloft", encode("Grain"), "Caf&#233; &amp; Bar"));
    qw::test::writeFile(folder / "d.qw-preset.xml", presetDocument("Aloft", "not a state", "Bad State"));
    // Files for another product, with no product, that are not XML, without the .qw-preset.xml
    // suffix, inside a subfolder, or that are really directories are all absent from the expected
    // list below.
    qw::test::writeFile(folder / "e.qw-preset.xml", presetDocument("Halide", encode("Grain"), "Other Product"));
    qw::test::writeFile(folder / "f.qw-preset.xml", presetDocument("", encode("Grain"), "No Product"));
    qw::test::writeFile(folder / "g.qw-preset.xml", "QWUIUserPreset name=\"Broken\" product=\"Aloft\"");
    qw::test::writeFile(folder / "notes.xml", presetDocument("Aloft", encode("Grain"), "Notes"));
    std::filesystem::create_directory(folder / "sub");
    qw::test::writeFile(folder / "sub" / "h.qw-preset.xml", presetDocument("Aloft", encode("Grain"), "Nested"));
    std::filesystem::create_directory(folder / "dir.qw-preset.xml");

    auto catalogue = makeCatalogue(folder);
    catalogue.refresh();

    // User entries follow the factory ones, sorted by group and then by path. "Bad State" has an
    // undecodable state, so its group is empty and it sorts first. b and c share Grain and go in
    // path order; a under Movement comes last. A file without a name attribute takes its file name
    // minus the last extension, and entity references in names are decoded.
    expectEntries(catalogue, folder, {
        { "Chaos", true, 0, "", "Grain" },
        { "Drill", true, 1, "", "Grain" },
        { "Freeze", true, 2, "", "Movement" },
        { "Bad State", false, -1, "d.qw-preset.xml", "" },
        { "b.qw-preset", false, -1, "b.qw-preset.xml", "Grain" },
        { "Caf\xc3\xa9 & Bar", false, -1, "c.qw-preset.xml", "Grain" },
        { "Zeta", false, -1, "a.qw-preset.xml", "Movement" },
    });

    // A second refresh rebuilds the list instead of adding to it.
    catalogue.refresh();
    EXPECT_EQ(catalogue.entries.size(), 7u);
}

TEST(PresetCatalogue, WithoutFolderOrStateGroupListsWhatItCan)
{
    // With no folder, refresh lists only the factory presets and reads no files.
    auto catalogue = makeCatalogue({});
    catalogue.folder = juce::File();
    catalogue.factoryCategories = { "Grain" };
    catalogue.refresh();
    // Only Chaos has a category now, so the two uncategorised entries come ahead of it and keep
    // their index order between themselves.
    expectEntries(catalogue, {}, {
        { "Drill", true, 1, "", "" },
        { "Freeze", true, 2, "", "" },
        { "Chaos", true, 0, "", "Grain" },
    });
    // Factory entries sort by group too: the one without a category comes first.
    qw::test::TempDir dir;
    qw::test::writeFile(dir / "x.qw-preset.xml", presetDocument("Aloft", encode("Grain"), "X"));
    auto withFolder = makeCatalogue(dir.path());
    // Without a state-group callback, a user file is still listed, only with an empty group.
    withFolder.stateGroup = nullptr;
    withFolder.refresh();
    ASSERT_EQ(withFolder.entries.size(), 4u);
    EXPECT_EQ(withFolder.entries[3].name, "X");
    EXPECT_EQ(withFolder.entries[3].group, "");

    // A folder that does not exist is treated like no folder: only the three factory entries
    // remain.
    auto missing = makeCatalogue(dir / "does-not-exist");
    missing.refresh();
    EXPECT_EQ(missing.entries.size(), 3u);
}

TEST(PresetCatalogue, HostileFolderRefreshesAndListsOnlyWhatTheRulesAllow)
{
    qw::test::TempDir dir;
    auto const& folder = dir.path();

    // Listed: a good file, a symlink to one, and two state texts that would
    // throw or allocate gigabytes in the framework's decoder (empty group).
    qw::test::writeFile(folder / "good.qw-preset.xml", presetDocument("Aloft", encode("Grain"), "Good"));
    std::filesystem::create_directory(folder / "elsewhere");
    qw::test::writeFile(folder / "elsewhere" / "target.xml", presetDocument("Aloft", encode("Movement"), "Linked"));
    std::filesystem::create_symlink(folder / "elsewhere" / "target.xml", folder / "linked.qw-preset.xml");
    qw::test::writeFile(folder / "minus.qw-preset.xml", presetDocument("Aloft", "-1.", "Minus"));
    qw::test::writeFile(folder / "huge.qw-preset.xml", presetDocument("Aloft", "2147483647.AAAA", "Huge"));

    // Not listed: entity expansion, an external entity, a doctype alone.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE p [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    // Each entity b..j refers to the one before it ten times. Starting from ten characters in a,
    // "&j;" would expand to 10^10 characters.
    for (char c = 'b'; c <= 'j'; ++c)
    {
        std::string refs;
        for (int k = 0; k < 10; ++k)
            refs += std::string("&") + static_cast<char>(c - 1) + ";";
        laughs += std::string("<!ENTITY ") + c + " \"" + refs + "\">\n";
    }
    laughs += "]>\n<QWUIUserPreset name=\"&j;\" product=\"Aloft\" state=\"0.\"/>\n";
    qw::test::writeFile(folder / "laughs.qw-preset.xml", laughs);
    qw::test::writeFile(folder / "system.qw-preset.xml",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE p [<!ENTITY x SYSTEM \"/etc/passwd\">]>\n"
        "<QWUIUserPreset name=\"&x;\" product=\"Aloft\" state=\"0.\"/>\n");
    qw::test::writeFile(folder / "doctype.qw-preset.xml",
        "<!doctype QWUIUserPreset><QWUIUserPreset name=\"D\" product=\"Aloft\" state=\"0.\"/>");

    // Not listed: too large, too deep, not regular, unreachable, not UTF-8.
    qw::test::writeFile(folder / "big.qw-preset.xml",
        presetDocument("Aloft", "0.", "Big").insert(0, "<!--" + std::string(10u << 20, 'x') + "-->"));
    std::string deep;
    // 300000 open elements that are never closed.
    for (int i = 0; i < 300000; ++i)
        deep += "<a>";
    qw::test::writeFile(folder / "deep.qw-preset.xml", "<QWUIUserPreset name=\"Deep\" product=\"Aloft\" state=\"0.\">" + deep);
    // A reader that opened this FIFO would wait for a writer; it is expected to be left out of the
    // list.
    ASSERT_EQ(::mkfifo((folder / "fifo.qw-preset.xml").c_str(), 0600), 0);
    // /dev/zero never ends, the two loop links point at each other, and the dangling link has no
    // target. None of them may be listed.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.qw-preset.xml");
    std::filesystem::create_symlink(folder / "loop2.qw-preset.xml", folder / "loop1.qw-preset.xml");
    std::filesystem::create_symlink(folder / "loop1.qw-preset.xml", folder / "loop2.qw-preset.xml");
    std::filesystem::create_symlink(folder / "missing", folder / "dangling.qw-preset.xml");
    // One file has a name that is not valid UTF-8, another has such a byte in its content, and a
    // third is empty; all three are expected to be left out.
    qw::test::writeFile(folder / "bad\xff\xfe.qw-preset.xml", presetDocument("Aloft", encode("Grain"), "Latin1 Name"));
    qw::test::writeFile(folder / "content.qw-preset.xml", "<QWUIUserPreset name=\"\xff\" product=\"Aloft\" state=\"0.\"/>");
    qw::test::writeFile(folder / "empty.qw-preset.xml", "");

    auto catalogue = makeCatalogue(folder);
    // With no factory names, the expected list holds user files only. Huge and Minus have empty
    // groups and come first in path order, followed by Grain and then Movement. The link is
    // followed to a target outside the folder.
    catalogue.factoryNames.clear();
    ASSERT_NO_THROW(catalogue.refresh());

    expectEntries(catalogue, folder, {
        { "Huge", false, -1, "huge.qw-preset.xml", "" },
        { "Minus", false, -1, "minus.qw-preset.xml", "" },
        { "Good", false, -1, "good.qw-preset.xml", "Grain" },
        { "Linked", false, -1, "linked.qw-preset.xml", "Movement" },
    });
}

TEST(UserPresetAttributes, NestingIsBoundedWithoutMisreadingQuotesOrComments)
{
    struct Case { char const* name; std::string text; bool accepted; };
    // A thousand siblings are accepted while a hundred nested levels are not, which shows the
    // limit is on depth rather than on element count.
    std::string siblings = "<r product=\"Aloft\">";
    for (int i = 0; i < 1000; ++i)
        siblings += "<PARAM id=\"x\" value=\"1\"/>";
    siblings += "</r>";
    std::string quoted = "<r product=\"Aloft\">";
    std::string commented = "<r product=\"Aloft\">";
    std::string nested = "<r product=\"Aloft\">";
    // Nested reaches sixty levels, while quoted and commented reach a hundred. Those two are only
    // accepted if "/>" inside quotes wrongly ends a tag, or "</a>" inside a comment wrongly closes
    // an element, because either mistake keeps the counted depth low.
    for (int i = 0; i < 100; ++i)
    {
        quoted += "<a x=\"/>\">";
        commented += "<a><!-- </a> -->";
        if (i < 60)
            nested += "<a>";
    }
    for (int i = 0; i < 100; ++i)
    {
        quoted += "</a>";
        commented += "</a>";
        if (i < 60)
            nested += "</a>";
    }
    quoted += "</r>";
    commented += "</r>";
    nested += "</r>";
    // References must name a code point that is not zero, not a surrogate and at most U+10FFFF, or
    // one of the standard entities. Bare ampersands, undeclared entities and references cut short
    // are refused.
    std::vector<Case> const cases = {
        { "many siblings", siblings, true },
        { "sixty nested elements", nested, true },
        { "slash-angle inside quotes is no self-closing tag", quoted, false },
        { "a close tag inside a comment closes nothing", commented, false },
        { "an entity declaration without a doctype", "<!ENTITY x \"y\"><r product=\"Aloft\"/>", false },
        { "standard references", "<r product=\"Al&#111;ft\" name=\"&lt;&gt;&#x1F600;&quot;\"/>", true },
        { "unterminated hexadecimal reference at the end", "<r product=\"Aloft\">&#xe", false },
        { "hexadecimal reference cut by a quote", "<r product=\"&#xe\" name=\"x\"/>", false },
        { "reference to code point zero", "<r product=\"&#0;\"/>", false },
        { "reference to a surrogate", "<r product=\"&#xD800;\"/>", false },
        { "reference beyond Unicode", "<r product=\"&#x110000;\"/>", false },
        { "undeclared entity", "<r product=\"&nbsp;\"/>", false },
        { "byte order mark before the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r product=\"Aloft\"/>", true },
        { "processing instruction followed by text", "<r product=\"Aloft\"><?pi x?>text</r>", false },
        { "bare ampersand", "<r product=\"a & b\"/>", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(qw::core::readUserPresetAttributes(c.text).has_value(), c.accepted) << c.name;
}

}
