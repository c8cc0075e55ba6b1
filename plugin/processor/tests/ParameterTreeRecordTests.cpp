/*
 * Builds a processor, turns its parameter tree into text with dumpTree, and compares that text
 * line by line with the record file. The record is found relative to this source file, using
 * QW_BUILD_DIR when the compiled path is relative. The comparison reports each differing line, up
 * to twenty, with both versions. The first of the environment switches decides whether the run
 * compares or writes, so the record is only replaced when a run asks for it.
 */
#include "ProcessorFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The whole parameter tree as the host sees it, one line a fact, written
// with exact float figures so that any change of id, name, range, skew,
// default, text rule, group or order shows as a changed line against the
// record kept beside this test. Set QW_WRITE_TREE_RECORD to a path to write
// the current tree there instead (to make a new record on purpose).

std::string exact(double x)
{
    // "%a" prints the exact binary value as a hexadecimal float, so values that look alike in
    // decimal still give different lines; 64 characters is ample for any double.
    char text[64];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

std::string quoted(juce::String const& text)
{
    return "\"" + text.toStdString() + "\"";
}

// Normalised positions whose texts are recorded, and typed texts whose values
// are recorded: between them they reach every branch of the text rules.
constexpr float kTextPositions[] = { 0.0f, 0.001f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 0.999f, 1.0f };
// Mixes numbers, units, words and the empty string, so the record also captures how each rule
// treats text it does not understand.
char const* const kTypedTexts[] = {
    "0", "1", "0.5", "-3", "12", "250", "50 %", "100 ms", "2 s", "1.5s", "300 us", "20 \xc2\xb5s", "inf",
    "\xe2\x88\x9e", "Off", "natural", "L 5", "R 12 ms", "l 1 s", "Centre", "3 st", "-700 ct", "1 oct", "1.2 kHz",
    "440 Hz", "4 x", "-12 dB", "abc", "", "1e3", "Sine", "LFO", "Random steps", "on", "true",
};

std::string dumpTree(juce::AudioProcessor& processor)
{
    std::ostringstream out;
    auto const& tree = processor.getParameterTree();

    // Passing true recurses, so nested groups are listed as well as top-level ones.
    for (auto const* group : tree.getSubgroups(true))
        out << "group " << quoted(group->getID()) << " " << quoted(group->getName()) << " separator "
            << quoted(group->getSeparator()) << "\n";

    int index = 0;
    for (auto* parameter : processor.getParameters())
    {
        // Parameters that are not ranged are recorded with id "?" and skip the range lines below.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        out << "parameter " << index++ << " " << quoted(ranged != nullptr ? ranged->paramID : juce::String("?"))
            << "\n";
        // The casts are tried in turn and the first match names the kind; anything unmatched is
        // recorded as "other".
        char const* kind = dynamic_cast<juce::AudioParameterFloat*>(parameter) != nullptr    ? "float"
                           : dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr   ? "bool"
                           : dynamic_cast<juce::AudioParameterChoice*>(parameter) != nullptr ? "choice"
                           : dynamic_cast<juce::AudioParameterInt*>(parameter) != nullptr    ? "int"
                                                                                             : "other";
        out << "  kind " << kind << "\n";
        // Asking for 1024 and 8 characters records both the full name and the shortened form a
        // host may request.
        out << "  name " << quoted(parameter->getName(1024)) << " short " << quoted(parameter->getName(8)) << "\n";
        out << "  label " << quoted(parameter->getLabel()) << "\n";
        out << "  version " << parameter->getVersionHint() << "\n";
        out << "  automatable " << parameter->isAutomatable() << " meta " << parameter->isMetaParameter()
            << " discrete " << parameter->isDiscrete() << " boolean " << parameter->isBoolean() << " steps "
            << parameter->getNumSteps() << " orientation inverted " << parameter->isOrientationInverted() << "\n";

        juce::StringArray groups;
        for (auto const* group : tree.getGroupsForParameter(parameter))
            groups.add(group->getID() + "=" + group->getName());
        out << "  groups " << quoted(groups.joinIntoString(" / ")) << "\n";

        out << "  default normalised " << exact(parameter->getDefaultValue());
        // Each branch ends the default line exactly once, whether or not a plain value follows, so
        // every fact stays on its own line.
        if (ranged != nullptr)
        {
            auto const& range = ranged->getNormalisableRange();
            out << " plain " << exact(ranged->convertFrom0to1(parameter->getDefaultValue())) << "\n";
            out << "  range start " << exact(range.start) << " end " << exact(range.end) << " interval "
                << exact(range.interval) << " skew " << exact(range.skew) << " symmetric " << range.symmetricSkew
                << "\n";
            for (auto const position : { 0.1f, 0.25f, 0.5f, 0.75f, 0.9f })
                out << "  plain at " << exact(position) << " " << exact(ranged->convertFrom0to1(position)) << "\n";
        }
        else
            out << "\n";

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
            out << "  choices " << quoted(choice->choices.joinIntoString("|")) << "\n";

        // A second text with a 4-character limit records which rules truncate and how.
        for (auto const position : kTextPositions)
            out << "  text at " << exact(position) << " " << quoted(parameter->getText(position, 1024)) << " cut "
                << quoted(parameter->getText(position, 4)) << "\n";
        out << "  current text " << quoted(parameter->getCurrentValueAsText()) << "\n";

        for (auto const* typed : kTypedTexts)
            out << "  value from " << quoted(juce::String::fromUTF8(typed)) << " "
                << exact(parameter->getValueForText(juce::String::fromUTF8(typed))) << "\n";
    }
    return out.str();
}

std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ParameterTreeRecord, AloftTreeMatchesTheRecord)
{
    qw::strata::AloftProcessor processor;
    auto const dump = dumpTree(processor);

    // After writing, the test is skipped rather than compared, so a run that makes a new record
    // neither passes nor fails.
    if (auto const* target = std::getenv("QW_WRITE_TREE_RECORD"))
    {
        std::ofstream(target, std::ios::binary) << dump;
        GTEST_SKIP() << "wrote the tree to " << target;
    }

    // A compiler run through ccache names this file relative to the build
    // directory, where the compiler ran.
    auto source = std::filesystem::path(__FILE__);
    if (source.is_relative())
        if (auto const* build = std::getenv("QW_BUILD_DIR"))
            source = std::filesystem::path(build) / source;
    auto const recordPath = source.parent_path() / "records" / "AloftParameterTree.txt";
    auto const record = readFile(recordPath.string());
    // readFile yields an empty string for a missing or unreadable file, so this stops the test
    // instead of reporting every line as a difference.
    ASSERT_FALSE(record.empty()) << "no record at " << recordPath;

    std::istringstream expected(record);
    std::istringstream actual(dump);
    std::string want;
    std::string got;
    int line = 0;
    int differences = 0;
    // The count of twenty caps the report when much has changed. The loop also ends once both
    // texts run out together.
    while (differences < 20)
    {
        bool const moreWanted = static_cast<bool>(std::getline(expected, want));
        bool const moreGot = static_cast<bool>(std::getline(actual, got));
        if (! moreWanted && ! moreGot)
            break;
        ++line;
        // When one side ends early, the placeholder stands in for its line, so each extra line on
        // the other side counts as a difference.
        if (! moreWanted)
            want = "<end of record>";
        if (! moreGot)
            got = "<end of tree>";
        if (want != got)
        {
            ++differences;
            ADD_FAILURE() << "line " << line << "\n  record: " << want << "\n  tree:   " << got;
        }
    }
    EXPECT_EQ(differences, 0);
}

}
