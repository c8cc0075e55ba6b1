// The plug-in as a host sees it: every test loads the built bundle in the
// headless host tool, in a process of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/support/HostRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavFile.h"

namespace {

using qw::test::HostResult;
using qw::test::utf8;

// Shared by every test in this file; each run passes a command and options to the host tool and
// hands back its exit code, raw output and parsed JSON.
qw::test::HostRunner const host = qw::test::builtAloftHost();

// Expected texts in the tables are UTF-8 byte strings; reading them with fromUTF8 lets multi-byte
// signs such as the infinity sign compare as the same characters the host reports.
juce::String u8(char const* text)
{
    return juce::String::fromUTF8(text);
}

TEST(AloftHost, FactoryAndClassesCarryThePluginIdentity)
{
    auto const result = host.run("classes");
    ASSERT_TRUE(result.ok()) << result.describe();

    // The factory entry has to report an empty url and email alongside the vendor, not just omit
    // them.
    auto const factory = result.json["factory"];
    EXPECT_EQ(utf8(factory["vendor"]), "Quarrow Works.");
    EXPECT_EQ(utf8(factory["url"]), "");
    EXPECT_EQ(utf8(factory["email"]), "");
    EXPECT_TRUE(static_cast<bool>(factory["unicode"]));
    EXPECT_EQ(static_cast<int>(factory["flags"]), 16) << "Unicode and nothing else";

    struct Expected
    {
        char const* cid;
        char const* category;
    };
    // Only the two class ids and their categories differ between the classes; every other field
    // checked in the loop below must match for both.
    Expected const expected[] = {
        { "ABCDEF019182FAEB5172576B416C6631", "Audio Module Class" },
        { "ABCDEF011234ABCD5172576B416C6631", "Component Controller Class" },
    };
    auto const* classes = result.json["classes"].getArray();
    ASSERT_NE(classes, nullptr);
    // With exactly two entries and each expected id found once by lookup, no extra or duplicate
    // class can slip through.
    ASSERT_EQ(classes->size(), 2);
    for (auto const& e : expected)
    {
        SCOPED_TRACE(e.category);
        // The lookup is by cid rather than by position, so the host tool may list the classes in
        // either order.
        auto const c = qw::test::findByMember(result.json["classes"], "cid", juce::String(e.cid));
        ASSERT_TRUE(c.isObject()) << "no class with id " << e.cid << ": " << result.output;
        EXPECT_EQ(utf8(c["category"]), e.category);
        EXPECT_EQ(utf8(c["name"]), "Aloft");
        EXPECT_EQ(utf8(c["vendor"]), "Quarrow Works.");
        EXPECT_EQ(utf8(c["version"]), "1.0.0");
        EXPECT_EQ(utf8(c["sdkVersion"]), "VST 3.8.0");
        EXPECT_EQ(static_cast<int>(c["classFlags"]), 0);
        EXPECT_EQ(static_cast<juce::int64>(c["cardinality"]), 0x7FFFFFFF);
    }
    // Subcategories are checked only on the audio module class; the controller class is not
    // expected to carry any.
    auto const component = qw::test::findByMember(result.json["classes"], "category", "Audio Module Class");
    EXPECT_EQ(utf8(component["subCategories"]), "Fx");
}

TEST(AloftHost, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto const result = host.run("buses");
    ASSERT_TRUE(result.ok()) << result.describe();

    auto const input = result.json["inputs"][0];
    auto const output = result.json["outputs"][0];
    // Exactly one bus each way; the first entries were read above, and a missing one shows up as
    // failed name and layout checks.
    EXPECT_EQ(result.json["inputs"].size(), 1);
    EXPECT_EQ(result.json["outputs"].size(), 1);
    EXPECT_EQ(utf8(input["name"]), "Input");
    EXPECT_EQ(utf8(output["name"]), "Output");
    EXPECT_EQ(utf8(input["layout"]), "stereo");
    EXPECT_EQ(utf8(output["layout"]), "stereo");
    EXPECT_TRUE(static_cast<bool>(input["enabled"]));
    EXPECT_TRUE(static_cast<bool>(output["enabled"]));

    // A VST3 host deactivates buses with activateBus, which a plug-in must
    // always allow, so a disabled bus is not something a host can be refused;
    // the processor's own refusal of it is checked in-process.
    struct Case
    {
        char const* layout;
        bool accepted;
    };
    // Only layouts whose input and output match and are mono or stereo pass; mismatched pairs and
    // any 5.1 side are refused.
    Case const cases[] = {
        { "stereo/stereo", true }, { "mono/mono", true },  { "mono/stereo", false },
        { "stereo/mono", false },  { "5.1/5.1", false },   { "stereo/5.1", false },
    };
    for (auto const& c : cases)
    {
        // Layouts are looked up by the host tool's name for them, so their order in the output
        // does not matter, but each one must be present.
        auto const layout = qw::test::findByMember(result.json["layouts"], "name", juce::String(c.layout));
        ASSERT_TRUE(layout.isObject()) << c.layout;
        EXPECT_EQ(static_cast<bool>(layout["accepted"]), c.accepted) << c.layout;
    }
}

// One row per parameter, in the order the host indexes them; the texts are what the host shows at
// normalised 0, at 1 and at the default, e.g. Crossfade's default 44/499 (about 0.0882) reads
// "45.0 ms" and Output's 2/3 reads "0.00".
struct ExpectedParameter
{
    char const* id; // empty for the framework's own bypass
    char const* name;
    // Compared within 1e-6, which is why Fade-in's default is written out to nine digits.
    double normalisedDefault;
    char const* textAt0;
    char const* textAt1;
    char const* textAtDefault;
};

// Texts are UTF-8 ("\xe2\x88\x9e" is the infinity sign).
ExpectedParameter const parameterTable[] = {
    { "aloft.grain.position.var", "Position Variation", 0.0, "0 s", "5.00 s", "0 s" },
    { "aloft.grain.length.val", "Length Value", 0.5, "8.00 ms", "2.00 s", "180 ms" },
    { "aloft.grain.length.var", "Length Variation", 0.0, "1.00 x", "8.00 x", "1.00 x" },
    { "aloft.grain.pitch.val", "Pitch Value", 0.5, "-2.00 oct", "2.00 oct", "0 ct" },
    { "aloft.grain.pitch.var", "Pitch Variation", 0.0, "0 ct", "2.00 oct", "0 ct" },
    { "aloft.grain.reverse", "Reverse", 0.0, "0.0 %", "100.0 %", "0.0 %" },
    { "aloft.filter.frequency.val", "Frequency Value", 0.5, "20.0 Hz", "20.0 kHz", "625 Hz" },
    { "aloft.filter.frequency.var", "Frequency Variation", 0.0, "0 ct", "3.00 oct", "0 ct" },
    { "aloft.filter.q.val", "Q Value", 0.0, "0", "128", "0" },
    { "aloft.filter.q.var", "Q Variation", 0.0, "1.00 x", "8.00 x", "1.00 x" },
    { "aloft.stereo.offset.val", "Offset Value", 0.5, "L 30.0 ms", "R 30.0 ms", "Centre" },
    { "aloft.stereo.offset.var", "Offset Variation", 0.0, "0 ms", "30.0 ms", "0 ms" },
    { "aloft.stereo.width", "Width", 0.0, "0.0 %", "100.0 %", "0.0 %" },
    { "aloft.cloud.grains", "Grains", 0.5, "1.00", "128.00", "4.00" },
    { "aloft.cloud.jitter", "Jitter", 0.0, "0.0 %", "100.0 %", "0.0 %" },
    { "aloft.cloud.dropout", "Dropout", 0.0, "0.0 %", "100.0 %", "0.0 %" },
    { "aloft.capture.length", "Capture Length", 0.5, "100 ms", "10.0 s", "5.00 s" },
    { "aloft.capture.offset", "Capture Offset", 0.5, "-5.00 s", "5.00 s", "0 s" },
    { "aloft.capture.lookahead", "Capture Lookahead", 0.0, "0 s", "10.0 s", "0 s" },
    { "aloft.attack.threshold", "Attack Threshold", 1.0, "-60.0", "Off", "Off" },
    { "aloft.attack.cooldown", "Cooldown", 0.5, "0 s", "5.00 s", "250 ms" },
    { "aloft.transition.crossfade", "Crossfade", 44.0 / 499.0, "1.00 ms", "Off", "45.0 ms" },
    { "aloft.transition.fade-in", "Fade-in", 0.045636559, "0 s", "6.00 s", "45.0 ms" },
    { "aloft.transition.fade-out", "Fade-out", 0.5, "0 s", "6.00 s", "2.00 s" },
    { "aloft.freeze", "Freeze", 0.0, "Off", "On", "Off" },
    { "aloft.release", "Release", 0.0, "Off", "On", "Off" },
    { "aloft.movement.mode", "Movement", 0.0, "Approach", "LFO", "Approach" },
    { "aloft.movement.start", "Start", 0.5, "-5.00 s", "5.00 s", "0 s" },
    { "aloft.movement.target", "Target", 0.5, "-5.00 s", "5.00 s", "0 s" },
    { "aloft.movement.centre", "Centre", 0.5, "-5.00 s", "5.00 s", "0 s" },
    { "aloft.movement.decay", "Decay", 0.5, "100 ms", "\xe2\x88\x9e", "1.00 s" },
    { "aloft.movement.shape", "Shape", 0.0, "Sine", "Random steps", "Sine" },
    { "aloft.movement.width", "Width", 0.0, "0 s", "5.00 s", "0 s" },
    { "aloft.movement.period", "Period", 0.5, "100 ms", "1000 s", "1.00 s" },
    { "common.mix", "Mix", 0.5, "0.0 %", "100.0 %", "50.0 %" },
    { "common.bypass", "Bypass", 0.0, "Off", "On", "Off" },
    { "common.output", "Output", 2.0 / 3.0, "-\xe2\x88\x9e", "12.00", "0.00" },
    { "", "Bypass", 0.0, "Off", "On", "Off" },
};

TEST(AloftHost, ListsTheParametersInOrderWithDefaultsAndTexts)
{
    auto const result = host.run("parameters");
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const* parameters = result.json["parameters"].getArray();
    ASSERT_NE(parameters, nullptr);
    // Checking the count first means a parameter added or removed anywhere fails here, before the
    // row-by-row comparison reports a misleading shift.
    ASSERT_EQ(parameters->size(), static_cast<int>(std::size(parameterTable)));

    // Row i of the table is matched against element i of the host's list, and the host's own index
    // must equal i, so order matters as much as content.
    for (size_t i = 0; i < std::size(parameterTable); ++i)
    {
        auto const& e = parameterTable[i];
        auto const& p = parameters->getReference(static_cast<int>(i));
        SCOPED_TRACE(std::string(e.id) + " at " + std::to_string(i));
        EXPECT_EQ(static_cast<int>(p["index"]), static_cast<int>(i));
        EXPECT_EQ(p["name"].toString(), u8(e.name));
        // An empty id marks the row that only the framework adds; it alone must be the host's
        // bypass, so "common.bypass", at index 35, must report isBypass false while the last row,
        // index 37, reports true.
        bool const frameworkBypass = *e.id == '\0';
        EXPECT_EQ(static_cast<bool>(p["isBypass"]), frameworkBypass);
        if (!frameworkBypass)
        {
            // The numeric id the host sees is derived from the string id, so renaming a string id
            // changes the id saved in host sessions; the framework bypass has no string id to
            // derive from.
            EXPECT_EQ(static_cast<juce::int64>(p["id"]), qw::test::vst3ParameterId(e.id));
        }
        EXPECT_NEAR(static_cast<double>(p["default"]), e.normalisedDefault, 1e-6);
        EXPECT_EQ(p["textAt0"].toString(), u8(e.textAt0));
        EXPECT_EQ(p["textAt1"].toString(), u8(e.textAt1));
        EXPECT_EQ(p["textAtDefault"].toString(), u8(e.textAtDefault));
    }
}

TEST(AloftHost, OffersOneFactoryProgram)
{
    auto const result = host.run("programs");
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const lists = result.json["unitInfo"]["programLists"];
    // The raw output is printed on failure so an unexpected program list can be read in full.
    ASSERT_EQ(lists.size(), 1) << result.output;
    EXPECT_EQ(utf8(lists[0]["name"]), "Factory Presets");
    ASSERT_EQ(lists[0]["programs"].size(), 1);
    EXPECT_EQ(utf8(lists[0]["programs"][0]), "Chaos");
}

TEST(AloftHost, ShowsTheParameterGroupsAsNestedUnits)
{
    // The same command runs again in a new process; units and program lists come from one query
    // but are checked by separate tests.
    auto const result = host.run("programs");
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const* units = result.json["unitInfo"]["units"].getArray();
    ASSERT_NE(units, nullptr);

    // Names are collected by id first so each unit's parent can be resolved however the units are
    // ordered.
    std::map<int, std::string> names;
    for (auto const& u : *units)
        names[static_cast<int>(u["id"])] = utf8(u["name"]);
    std::vector<std::pair<std::string, std::string>> tree; // (name, parent name)
    for (auto const& u : *units)
    {
        // A parent id that matches no listed unit becomes an empty parent name, which is what the
        // root row expects.
        auto const parent = names.find(static_cast<int>(u["parentUnitId"]));
        tree.emplace_back(utf8(u["name"]), parent == names.end() ? "" : parent->second);
    }
    std::vector<std::pair<std::string, std::string>> const expected = {
        { "Root Unit", "" },          { "Grain", "Root Unit" },     { "Position", "Grain" },
        { "Length", "Grain" },        { "Pitch", "Grain" },         { "Grain Filter", "Root Unit" },
        { "Frequency", "Grain Filter" }, { "Q", "Grain Filter" },   { "Stereo", "Root Unit" },
        { "Offset", "Stereo" },       { "Cloud", "Root Unit" },     { "Capture", "Root Unit" },
        { "Attack", "Root Unit" },    { "Transition", "Root Unit" }, { "Movement", "Root Unit" },
    };
    // Vector equality is order-sensitive: units must come out depth first, each group followed by
    // its subgroups, exactly as listed.
    EXPECT_EQ(tree, expected);
}

// Rewrites the spectrogram scale inside saved component state bytes.
void setSpectrumMode(std::filesystem::path const& file, int mode)
{
    auto const bytes = qw::test::readFile(file);
    // Saved component state is the binary XML form the plug-in writes; a null result means the
    // bytes are not in that form.
    auto xml = juce::AudioProcessor::getXmlFromBinary(bytes.data(), static_cast<int>(bytes.size()));
    // An ASSERT in a void helper only leaves this function; the fatal failure is still recorded on
    // the calling test.
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("aloftSpectrumMode", mode);
    juce::MemoryBlock out;
    // Wrapping the edited XML the same way keeps the file readable by the plug-in's own state
    // loader.
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    qw::test::writeFile(file, std::string(static_cast<char const*>(out.getData()), out.getSize()));
}

std::optional<int> spectrumModeIn(std::filesystem::path const& file)
{
    auto const bytes = qw::test::readFile(file);
    auto xml = juce::AudioProcessor::getXmlFromBinary(bytes.data(), static_cast<int>(bytes.size()));
    // Bytes that do not parse and a missing attribute both give nullopt, so a comparison with any
    // mode fails in either case.
    if (xml == nullptr || !xml->hasAttribute("aloftSpectrumMode"))
        return std::nullopt;
    return xml->getIntAttribute("aloftSpectrumMode");
}

TEST(AloftHost, StateSavedAndRestoredInAnotherLoadKeepsValuesAndSpectrumMode)
{
    qw::test::TempDir dir;
    auto const saved = dir / "saved.state";
    auto const again = dir / "again.state";

    // Two values are set by typed text, one of them by display name instead of id, and three by
    // normalised value, all before the state is saved.
    auto const first = host.run("state", { "--set-text", "aloft.grain.length.val=500 ms",
                                           "--set-text", "Capture Length=2.5 s",
                                           "--set", "common.mix=0.25",
                                           "--set", "aloft.movement.shape=1",
                                           "--set", "aloft.freeze=1",
                                           "--save", saved.string() });
    ASSERT_TRUE(first.ok()) << first.describe();
    // A freshly saved state carries mode 0 as the plug-in wrote it.
    ASSERT_EQ(spectrumModeIn(saved), 0);
    // The mode is changed outside the plug-in, so finding 2 in the second save shows it was read
    // on restore and written back, not just defaulted.
    setSpectrumMode(saved, 2);

    // A separate process restores the edited file and saves to a new file, so nothing can carry
    // over in memory.
    auto const second = host.run("state", { "--restore", saved.string(), "--save", again.string() });
    ASSERT_TRUE(second.ok()) << second.describe();

    auto const* before = first.json["parameters"].getArray();
    auto const* after = second.json["parameters"].getArray();
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(before->size(), after->size());
    // Every parameter, not only the ones set, must come back with the same value within 1e-6 and
    // the same text.
    for (int i = 0; i < before->size(); ++i)
    {
        SCOPED_TRACE(utf8((*before)[i]["name"]));
        EXPECT_NEAR(static_cast<double>((*after)[i]["value"]), static_cast<double>((*before)[i]["value"]), 1e-6);
        EXPECT_EQ((*after)[i]["text"].toString(), (*before)[i]["text"].toString());
    }
    auto const length = qw::test::findByMember(second.json["parameters"], "name", "Length Value");
    // The 500 ms typed above must survive the round trip as text, not just as a nearby normalised
    // value; likewise 2.5 s returns formatted as "2.50 s".
    EXPECT_EQ(utf8(length["text"]), "500 ms");
    auto const capture = qw::test::findByMember(second.json["parameters"], "name", "Capture Length");
    EXPECT_EQ(utf8(capture["text"]), "2.50 s");
    EXPECT_EQ(spectrumModeIn(again), 2);
}

qw::test::WavAudio testSignal(int channels, double rate, int length)
{
    qw::test::WavAudio audio;
    audio.sampleRate = rate;
    // Format tag 3 is the WAV IEEE float format, so samples are written as 32-bit floats and pass
    // through without quantising.
    audio.formatTag = 3;
    audio.bitsPerSample = 32;
    audio.channels.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(length)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            // A chirp plus a click train, different per channel, well below the limiter.
            double const t = i / rate;
            // The frequency rises with time and is multiplied by c + 1, so each channel differs;
            // peaks stay at 0.4 plus a 0.3 click, at most 0.7.
            double v = 0.4 * std::sin(2.0 * M_PI * (110.0 + 400.0 * t) * t * (c + 1));
            // A click at sample 0 and every 4801 samples after, about every 0.1 s at 48 kHz.
            if (i % 4801 == 0)
                v += 0.3;
            audio.channels[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<float>(v);
        }
    return audio;
}

TEST(AloftHost, PassesAudioThroughUnchangedWhileNoEngineRuns)
{
    struct Case
    {
        char const* name;
        int channels;
        double rate;
        char const* blocks;
        int length;
        int blockCount;
    };
    // 36000 samples: 39 rounds of the pattern (35763 samples), then 1, 7, 64
    // and a last block cut to 165. 33075 samples: 129 blocks of 256 and one of 51.
    Case const cases[] = {
        { "stereo, varying blocks", 2, 48000.0, "1,7,64,512,333", 36000, 39 * 5 + 4 },
        { "mono, fixed blocks", 1, 44100.0, "256", 33075, 130 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        qw::test::TempDir dir;
        auto const in = dir / "in.wav";
        auto const out = dir / "out.wav";
        auto const signal = testSignal(c.channels, c.rate, c.length);
        qw::test::writeWav(in, signal);

        auto const result = host.run("process", { "--input", in.string(), "--output", out.string(),
                                                  "--blocks", c.blocks });
        ASSERT_TRUE(result.ok()) << result.describe();
        EXPECT_EQ(static_cast<int>(result.json["channels"]), c.channels);
        // The reported block count is the number of process calls the tool made, so a tool that
        // merged or split blocks would fail here.
        EXPECT_EQ(static_cast<int>(result.json["blocks"]), c.blockCount);

        std::string error;
        auto const processed = qw::test::readWav(out, &error);
        ASSERT_TRUE(processed) << error;
        EXPECT_EQ(processed->formatTag, 3);
        EXPECT_EQ(processed->bitsPerSample, 32);
        // The rate is compared exactly; the output file must carry the rate the input had.
        EXPECT_EQ(processed->sampleRate, c.rate);
        // Input and output are both float WAV, so any difference above 1e-6 comes from processing
        // rather than the file format.
        EXPECT_LE(qw::test::maxDifference(*processed, signal), 1e-6);
    }
}

TEST(AloftHost, AutomationTakesEffectAtTheFirstBlockStartingAtOrAfterItsSample)
{
    qw::test::TempDir dir;
    auto const in = dir / "in.wav";
    auto const out = dir / "out.wav";
    auto const state = dir / "after.state";
    double const rate = 48000.0;
    auto const signal = testSignal(2, rate, 24000);
    qw::test::writeWav(in, signal);

    // Output at the bottom of its range silences the plug-in after the gain's
    // 25 ms ramp; the point at sample 10000 goes out with the block at 10240.
    auto const result = host.run("process", { "--input", in.string(), "--output", out.string(), "--block", "512",
                                              "--automate", "common.output@10000=0", "--state-out", state.string() });
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const processed = qw::test::readWav(out);
    ASSERT_TRUE(processed);

    size_t const blockStart = 10240;
    // 1200 samples is the 25 ms gain ramp at 48 kHz.
    size_t const rampEnd = blockStart + 1200;
    for (size_t c = 0; c < 2; ++c)
    {
        auto const& got = processed->channels[c];
        auto const& sent = signal.channels[c];
        // Samples 10000 to 10239 must still match the input, proving the point is not applied in
        // the middle of the block that contains it.
        for (size_t i = 0; i < blockStart; ++i)
            ASSERT_NEAR(got[i], sent[i], 1e-6) << "sample " << i;
        float rampPeak = 0.0f;
        for (size_t i = blockStart; i < rampEnd; ++i)
            rampPeak = std::max(rampPeak, std::abs(got[i]));
        EXPECT_GT(rampPeak, 0.0f) << "the gain ramps down, it does not jump";
        // After the ramp the output must be exactly zero, since Output's bottom value reads minus
        // infinity.
        for (size_t i = rampEnd; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0.0f) << "sample " << i;
    }

    // The state saved after processing must hold the automated value itself, exactly 0, not a
    // value left over from before the point.
    auto const restored = host.run("state", { "--restore", state.string() });
    ASSERT_TRUE(restored.ok()) << restored.describe();
    auto const output = qw::test::findByMember(restored.json["parameters"], "name", "Output");
    EXPECT_EQ(static_cast<double>(output["value"]), 0.0);
}

TEST(AloftHost, ReleaseIsAPulseOfOneBlockAndSwitchesFreezeOff)
{
    // One second at 48 kHz in blocks of 512: the last block starts at 47616.
    // A Release inside the last block is still on when processing ends; an
    // earlier one has already gone back off. Either way the Release ended the
    // capture and switched Freeze off, telling the host.
    struct Case
    {
        char const* releaseAt;
        char const* releaseAfter;
    };
    // 0.5 s is sample 24000, taken up by the block at 24064 and off again by the next; 0.99 s is
    // sample 47520, taken up by the block at 47616, the last one, so Release is still on at the
    // end.
    Case const cases[] = { { "0.5", "Off" }, { "0.99", "On" } };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.releaseAt);
        qw::test::TempDir dir;
        auto const state = dir / "after.state";
        auto const result = host.run("process", { "--demo", "1", "--output", (dir / "out.wav").string(),
                                                  "--freeze-at", "0.25", "--release-at", c.releaseAt,
                                                  "--state-out", state.string() });
        ASSERT_TRUE(result.ok()) << result.describe();
        // The run is 48000 samples long, which the block arithmetic for both cases relies on.
        EXPECT_EQ(static_cast<int>(result.json["samples"]), 48000);

        auto const restored = host.run("state", { "--restore", state.string() });
        ASSERT_TRUE(restored.ok()) << restored.describe();
        auto const& parameters = restored.json["parameters"];
        // Freeze was switched on at 0.25 s; in both cases the Release must have switched it off in
        // the saved state.
        EXPECT_EQ(utf8(qw::test::findByMember(parameters, "name", "Freeze")["text"]), "Off");
        EXPECT_EQ(utf8(qw::test::findByMember(parameters, "name", "Release")["text"]), c.releaseAfter);
    }
}

TEST(AloftHost, ReportsBadRequestsAsErrors)
{
    qw::test::TempDir dir;
    struct Case
    {
        char const* name;
        std::string command;
        std::vector<std::string> options;
        int exitCode;
    };
    Case const cases[] = {
        { "unknown parameter", "state", { "--set", "aloft.nothing=0.5" }, 1 },
        { "missing state file", "state", { "--restore", (dir / "absent").string() }, 1 },
        { "value out of range", "process", { "--output", (dir / "o.wav").string(), "--set", "common.mix=2" }, 2 },
        { "unknown command", "render", {}, 2 },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const result = host.run(c.command, c.options);
        // Each kind of bad request has its own exit code, and the JSON must still carry an error
        // string rather than being empty or malformed.
        EXPECT_EQ(result.exitCode, c.exitCode) << result.describe();
        EXPECT_TRUE(result.json["error"].isString()) << result.output;
    }
}

}
