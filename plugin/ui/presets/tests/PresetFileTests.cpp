// User preset files as saveNewPreset writes them: the document byte for byte,
// the state text, names and stems, the folder rule and folders that refuse.
#include "plugin/ui/presets/UserPresetFile.h"
#include "support/PresetBarFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using qw::test::PresetBarTest;

TEST(PresetFile, StateTextIsTheFrameworksEncoding)
{
    // Pins the framework's base64 form that presetElement puts into the state attribute, including
    // the form for an empty block.
    EXPECT_EQ(juce::MemoryBlock("abc", 3).toBase64Encoding(), "3.gI1X");
    EXPECT_EQ(juce::MemoryBlock().toBase64Encoding(), "0.");
}

TEST(PresetFile, DocumentIsWrittenByteForByte)
{
    qw::test::TempDir dir;
    auto const target = juce::File((dir / "x.qw-preset.xml").string());
    auto const element = qw::ui::presetfile::presetElement("Night Pad", "Aloft", juce::MemoryBlock("abc", 3));
    ASSERT_TRUE(qw::ui::presetfile::writePresetFile(element, target));
    // The expected bytes include the XML declaration, a blank line and CRLF line ends as writeTo
    // produces them.
    EXPECT_EQ(qw::test::readFile(dir / "x.qw-preset.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
              "<QWUIUserPreset name=\"Night Pad\" product=\"Aloft\" state=\"3.gI1X\"/>\r\n");

    // Attributes past 60 characters on a line continue on the next, indented
    // by the tag's length plus one.
    auto const wide = qw::ui::presetfile::presetElement(juce::String::repeatedString("n", 50), "Aloft", juce::MemoryBlock("abc", 3));
    // Rewriting the same target replaces the whole file; "<QWUIUserPreset" is 15 characters, so
    // the wrapped state attribute is indented by 16 blanks.
    ASSERT_TRUE(qw::ui::presetfile::writePresetFile(wide, target));
    EXPECT_EQ(qw::test::readFile(dir / "x.qw-preset.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
              "<QWUIUserPreset name=\"" + std::string(50, 'n') + "\" product=\"Aloft\"\r\n"
              "                state=\"3.gI1X\"/>\r\n");
}

TEST_F(PresetBarTest, ParameterPresetStateListsChosenParametersInParameterOrder)
{
    auto bar = makeBar();
    setPlain("aloft.cloud.grains", 12.0f);
    setPlain("aloft.grain.length.val", 250.0f);
    // "common.output" is chosen but absent from the expected text, and the two that appear follow
    // the processor's parameter order, not the order of selectedIds.
    bar->selectedIds = { "aloft.cloud.grains", "common.output", "aloft.grain.length.val" };
    ASSERT_TRUE(bar->saveNewPreset("Two"));
    auto const xml = juce::parseXML(folder.getChildFile("Two.qw-preset.xml"));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("product"), "Aloft");
    juce::MemoryBlock block;
    ASSERT_TRUE(block.fromBase64Encoding(xml->getStringAttribute("state")));
    // Values are read back through plain() so the expected text goes through the same
    // float-to-double conversion as the writer.
    auto const length = plain("aloft.grain.length.val");
    auto const grains = plain("aloft.cloud.grains");
    std::string const text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QWParameterPreset version=\"1\" stateType=\"STRATA_STATE\">"
                             "<PARAM id=\"aloft.grain.length.val\" value=\"" + juce::var((double) length).toString().toStdString() + "\"/>"
                             "<PARAM id=\"aloft.cloud.grains\" value=\"" + juce::var((double) grains).toString().toStdString() + "\"/>"
                             "</QWParameterPreset>";
    // The state block is an 8-byte header, the document text and one closing null byte.
    ASSERT_EQ(block.getSize(), 8 + text.size() + 1);
    auto const* bytes = static_cast<char const*>(block.getData());
    // The first four bytes must equal a fixed little-endian value; the next four hold the text's
    // length.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), text.size());
    EXPECT_EQ(std::string(bytes + 8, text.size()), text);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
}

TEST_F(PresetBarTest, NamesAndFileNames)
{
    auto bar = makeBar();
    auto const u = [](char const* t) { return juce::String::fromUTF8(t); };
    struct Case
    {
        juce::String typed;
        juce::String name;
        std::string file;
    };
    // Cases run in order against one folder, so earlier saves make later names taken. "Chaos" is
    // already taken before any save. Two names with no ASCII letters both reduce to "Untitled", so
    // the second gets "Untitled2". The repeated "äää" becomes "äää (2)" with stem "_2". "Pad1:"
    // reduces to stem "Pad1", whose file exists, hence "Pad1_2". 300 letters are cut to 128.
    Case const cases[] = {
        { " Night Pad ", "Night Pad", "Night_Pad.qw-preset.xml" },
        { "Chaos", "Chaos (2)", "Chaos_2.qw-preset.xml" },
        { "Pad", "Pad", "Pad.qw-preset.xml" },
        { "Pad", "Pad (2)", "Pad_2.qw-preset.xml" },
        { "Pad", "Pad (3)", "Pad_3.qw-preset.xml" },
        { u("\xc3\xa4\xc3\xa4\xc3\xa4"), u("\xc3\xa4\xc3\xa4\xc3\xa4"), "Untitled.qw-preset.xml" },
        { u("\xc3\xb6\xc3\xb6\xc3\xb6"), u("\xc3\xb6\xc3\xb6\xc3\xb6"), "Untitled2.qw-preset.xml" },
        { u("\xc3\xa4\xc3\xa4\xc3\xa4"), u("\xc3\xa4\xc3\xa4\xc3\xa4 (2)"), "_2.qw-preset.xml" },
        { "a/b:c", "a/b:c", "abc.qw-preset.xml" },
        { "Pad1", "Pad1", "Pad1.qw-preset.xml" },
        { "Pad1-", "Pad1-", "Pad1-.qw-preset.xml" },
        { "Pad1:", "Pad1:", "Pad1_2.qw-preset.xml" },
        { "Tab\tand\x01" "bell\x1f", "Tab\tandbell", "Tabandbell.qw-preset.xml" },
        { juce::String::repeatedString("y", 300), juce::String::repeatedString("y", 128), std::string(128, 'y') + ".qw-preset.xml" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.typed.toStdString());
        auto const before = presetFiles();
        ASSERT_TRUE(bar->saveNewPreset(c.typed));
        auto const xml = juce::parseXML(folder.getChildFile(c.file));
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getStringAttribute("name"), c.name);
        // Each save adds exactly one file and shows the new name in the selector.
        EXPECT_EQ(presetFiles().size(), before.size() + 1);
        EXPECT_EQ(bar->selector.getText(), c.name);
    }
    // Every file parses with a strict XML reader.
    auto const script = "import sys, pathlib, xml.dom.minidom\n"
                        "for f in pathlib.Path(sys.argv[1]).glob('*.qw-preset.xml'):\n"
                        "    xml.dom.minidom.parse(str(f))\n";
    // Runs python3's minidom over every file; a nonzero exit means some name kept a character that
    // XML 1.0 rejects.
    auto const result = qw::test::runProcess({ "/usr/bin/python3", "-c", script, folder.getFullPathName().toStdString() });
    EXPECT_EQ(result.exitCode, 0) << result.errors;

    // Pad_2 when Pad_2 is taken by a file the catalogue does not list.
    qw::test::writeFile(folder.getChildFile("Bar_2.qw-preset.xml").getFullPathName().toStdString(), "not a preset");
    ASSERT_TRUE(bar->saveNewPreset("Bar"));
    // The second "Bar" is named "Bar (2)" with stem "Bar_2", whose file exists though the
    // catalogue does not list it; the stem ends in a digit, so the free file is Bar_2_2.
    ASSERT_TRUE(bar->saveNewPreset("Bar"));
    EXPECT_TRUE(folder.getChildFile("Bar_2_2.qw-preset.xml").existsAsFile());

    // Empty, blank-only and control-only text leave cleanName nothing, so each save fails.
    for (auto const* blank : { "", "   ", "\x01\x02" })
        EXPECT_FALSE(bar->saveNewPreset(blank));

}

TEST(PresetFolder, DefaultRuleFollowsUserDirsAndIgnoresTheEnvironment)
{
    qw::test::TempDir home;
    // HOME points at a temporary folder, and the XDG_CONFIG_HOME set beside it does not change the
    // result.
    qw::test::ScopedEnvironment const setHome("HOME", home.path().c_str());
    qw::test::ScopedEnvironment const ignored("XDG_CONFIG_HOME", (home / "elsewhere").c_str());
    EXPECT_EQ(qw::ui::presetfile::defaultFolder("Aloft").getFullPathName().toStdString(),
              (home / ".config/quarrow works./User Presets/Aloft").string());

    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "conf");
    // Of the file's two XDG_CONFIG_HOME lines, the later, indented one decides the folder.
    qw::test::writeFile(home / ".config/user-dirs.dirs", "XDG_CONFIG_HOME=\"$HOME/missing\"\n  XDG_CONFIG_HOME=\"$HOME/conf\"\n");
    EXPECT_EQ(qw::ui::presetfile::defaultFolder("Aloft").getFullPathName().toStdString(),
              (home / "conf/quarrow works./User Presets/Aloft").string());
}

// Saves into a folder that refuses, inside a child with a private mount
// table; the child reports what it saw through its exit code.
TEST_F(PresetBarTest, FoldersThatRefuseFailWithoutTraceAndChangeNothing)
{
    ASSERT_TRUE(folder.createDirectory());
    qw::test::writePresetFile(folder.getChildFile("a.qw-preset.xml").getFullPathName().toStdString(), "Kept",
                    qw::test::wrappedMarkup(qw::test::parameterPreset("")));
    auto bar = makeBar();
    auto const path = folder.getFullPathName().toStdString();
    // Encodes each visible change as a bit: 1 a save that reported success, 2 a changed file list,
    // 4 a changed menu or a catalogue other than its 15 entries, 8 changed membership; 0 means
    // nothing changed.
    auto const check = [&] {
        auto const menu = qw::test::menuLines(bar->selector);
        auto const ids = bar->selectedIds;
        bool const saved = bar->saveNewPreset("New");
        int code = 0;
        if (saved) code |= 1;
        if (presetFiles() != std::vector<std::string> { "a.qw-preset.xml" }) code |= 2;
        if (qw::test::menuLines(bar->selector) != menu || bar->catalogue.entries.size() != 15) code |= 4;
        if (bar->selectedIds != ids) code |= 8;
        return code;
    };

    struct Case
    {
        char const* name;
        std::function<bool()> refuse;
    };
    Case const cases[] = {
        { "read-only mount", [&] {
              // Bind-mounts the folder onto itself, then remounts that bind read-only, so only
              // this child's view of the folder refuses writes.
              return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0
                  && ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
          } },
        { "full file system", [&] {
              auto const kept = qw::test::readFile(path + "/a.qw-preset.xml");
              // The 64k tmpfs hides the folder's content, so the kept preset is written back
              // before the filler takes the remaining space.
              if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0)
                  return false;
              qw::test::writeFile(path + "/a.qw-preset.xml", kept);
              int const fd = ::open((path + "/.filler").c_str(), O_WRONLY | O_CREAT, 0600);
              std::string const block(4096, 'x');
              // Writes until write returns 0 or -1, which leaves the file system full.
              while (::write(fd, block.data(), block.size()) > 0) {}
              ::close(fd);
              return true;
          } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A refusal that cannot be set up yields 100, a nonzero code that fails the expectation;
        // 200 is read as no private mount namespace and skips the test.
        auto const code = qw::test::withPrivateMounts([&] { return c.refuse() ? check() : 100; });
        if (code == 200)
            GTEST_SKIP() << "no private mount namespace";
        EXPECT_EQ(code, 0);
    }

    // A folder that cannot be made: its parent is a file.
    qw::test::writeFile(dir / "file", "x");
    auto s = services();
    s.presetFolder = [f = juce::File((dir / "file/presets").string())] { return f; };
    auto other = makeBar(std::move(s));
    auto const menu = qw::test::menuLines(other->selector);
    EXPECT_FALSE(other->saveNewPreset("New"));
    // The failed save leaves the selector's menu as it was.
    EXPECT_EQ(qw::test::menuLines(other->selector), menu);
}

}
