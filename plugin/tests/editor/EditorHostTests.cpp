// The plug-in's editor as a musician meets it: the built bundle loaded by the
// host tool, its editor opened in a real window on a virtual X server, and
// pointer input played through XTest. Each test is one host process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include "tests/support/HostRunner.h"
#include "tests/support/InkBlobs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavFile.h"

namespace {

using qw::test::HostResult;
using qw::test::vst3ParameterId;
using R = juce::Rectangle<int>;

qw::test::HostRunner const host = qw::test::builtAloftHost();

// Screenshots stay in the build tree for review by eye.
std::filesystem::path screenshot(std::string const& name)
{
    std::filesystem::path const dir(QW_SCREENSHOT_DIR);
    std::filesystem::create_directories(dir);
    return dir / name;
}

HostResult runEditor(qw::test::TempDir const& dir, std::string const& script, std::vector<std::string> options = {})
{
    auto const file = dir / "script.txt";
    qw::test::writeFile(file, script);
    options.insert(options.begin(), { "--script", file.string() });
    return host.run("editor", options);
}

struct Gesture
{
    std::string kind; // begin, value, end
    juce::int64 id = 0;
    double value = 0.0;
};

std::vector<Gesture> gesturesOf(HostResult const& result)
{
    std::vector<Gesture> out;
    if (auto const* items = result.json["gestures"].getArray())
        for (auto const& g : *items)
            out.push_back({ qw::test::utf8(g["kind"]), static_cast<juce::int64>(g["id"]), static_cast<double>(g["value"]) });
    return out;
}

// The kinds in order, e.g. "begin value value end".
std::string kindsOf(std::vector<Gesture> const& gestures)
{
    std::string out;
    for (auto const& g : gestures)
        out += (out.empty() ? "" : " ") + g.kind;
    return out;
}

double parameterValue(HostResult const& result, std::string const& id)
{
    auto const p = qw::test::findByMember(result.json["parameters"], "id", vst3ParameterId(id));
    return static_cast<double>(p["value"]);
}

TEST(EditorThroughTheBundle, ViewKeepsItsSizeInALargerWindowAndFramesLieOnTheirEdges)
{
    qw::test::TempDir dir;
    auto const shot = screenshot("editor-default.png");
    auto const result = runEditor(dir, "wait 200\nshot " + shot.string() + "\n", { "--window", "1000x900" });
    ASSERT_TRUE(result.ok()) << result.describe();
    ASSERT_GE(result.lines.size(), 2u);
    auto const shown = result.lines.front();
    EXPECT_EQ(static_cast<int>(shown["width"]), 840);
    EXPECT_EQ(static_cast<int>(shown["height"]), 770);
    EXPECT_FALSE(static_cast<bool>(shown["resizable"]));

    auto const image = juce::ImageFileFormat::loadFrom(juce::File(shot.string()));
    ASSERT_TRUE(image.isValid());
    ASSERT_EQ(image.getWidth(), 840);
    ASSERT_EQ(image.getHeight(), 770);

    auto const background = image.getPixelAt(1, 400);
    auto const inked = [&](int x, int y) {
        auto const c = image.getPixelAt(x, y);
        return std::abs(c.getBrightness() - background.getBrightness()) > 0.04f || c.getRed() != background.getRed();
    };
    // Some pixel of the three across the edge is drawn, and the one three
    // pixels outside it is not: the frame lies on the edge within 1 px.
    auto const across = [&](int x, int y, bool vertical) {
        for (int d = -1; d <= 1; ++d)
            if (vertical ? inked(x + d, y) : inked(x, y + d))
                return true;
        return false;
    };
    struct Frame
    {
        char const* name;
        R bounds;
    };
    Frame const frames[] = {
        { "centre", { 3, 64, 834, 280 } },        { "grain", { 3, 344, 834, 154 } },
        { "grain filter", { 3, 506, 245, 124 } }, { "stereo", { 256, 506, 239, 124 } },
        { "cloud", { 503, 506, 334, 124 } },      { "movement", { 3, 638, 276, 129 } },
        { "capture", { 287, 638, 205, 129 } },    { "transition", { 500, 638, 205, 129 } },
        { "outputs", { 713, 638, 124, 129 } },
    };
    for (auto const& f : frames)
    {
        SCOPED_TRACE(f.name);
        auto const b = f.bounds;
        int const midY = b.getCentreY();
        int const nearLeft = b.getX() + 20;
        EXPECT_TRUE(across(b.getX(), midY, true)) << "left edge";
        EXPECT_TRUE(across(b.getRight() - 1, midY, true)) << "right edge";
        EXPECT_TRUE(across(nearLeft, b.getY(), false)) << "top edge";
        EXPECT_TRUE(across(nearLeft, b.getBottom() - 1, false)) << "bottom edge";
        EXPECT_FALSE(inked(b.getX() - 3, midY)) << "outside the left edge";
        EXPECT_FALSE(inked(b.getRight() + 2, midY)) << "outside the right edge";
        EXPECT_FALSE(inked(nearLeft, b.getY() - 3)) << "above the top edge";
        if (b.getBottom() + 2 < image.getHeight())
        {
            EXPECT_FALSE(inked(nearLeft, b.getBottom() + 2)) << "below the bottom edge";
        }
    }
    // The header separator between the wordmark and the product name.
    for (int y : { 26, 38, 51 })
        EXPECT_TRUE(across(167, y, true)) << "separator at y " << y;
    EXPECT_FALSE(inked(167, 21));
    EXPECT_FALSE(inked(167, 56));
}

// Q's readout at 0.0236, seen in the real window at the content scales a
// DAW asks for: the seven-segment point is a blob of its own, at least two
// pixels square, on the baseline and clear of the digits on both sides. The
// built-in layout puts the readout at (128, 610, 55, 11) of the editor. The
// test's screen holds the window up to 130 %; the widget tests draw the
// editor at every scale up to 300 %.
TEST(EditorThroughTheBundle, QsReadoutShowsItsPointBetweenTheDigitsAtTheHostsScale)
{
    for (int const percent : { 100, 115, 125 })
    {
        SCOPED_TRACE(std::to_string(percent) + " %");
        qw::test::TempDir dir;
        auto const shot = screenshot("editor-q-readout-" + std::to_string(percent) + ".png");
        auto const result = runEditor(dir, "wait 200\nshot " + shot.string() + "\n",
                                      { "--scale", std::to_string(percent), "--set-text", "aloft.filter.q.val=0.0236" });
        ASSERT_TRUE(result.ok()) << result.describe();
        auto const image = juce::ImageFileFormat::loadFrom(juce::File(shot.string()));
        ASSERT_TRUE(image.isValid());
        float const scale = static_cast<float>(percent) / 100.0f;
        ASSERT_EQ(image.getWidth(), static_cast<int>(std::lround(840.0f * scale)));
        auto const area = (juce::Rectangle<float>(128.0f, 610.0f, 55.0f, 11.0f) * scale).getSmallestIntegerContainer();
        auto const blobs = qw::test::ink::blobsOf(image, area, image.getPixelAt(area.getX() + 1, area.getY() + 1));
        EXPECT_EQ(qw::test::ink::whyNotAPointAfterTheFirstDigit(blobs), "");
    }
}

// A tooltip shows when the pointer rests on a control, without any click into
// the window first: the Threshold knob at 40 300 puts its tip to the right of
// the pointer, over the Cooldown knob, which the hover leaves as it was.
TEST(EditorThroughTheBundle, ATooltipShowsOnHoverBeforeAnyClick)
{
    qw::test::TempDir dir;
    auto const before = screenshot("editor-before-hover.png");
    auto const hovered = screenshot("editor-tooltip-on-hover.png");
    auto const result = runEditor(dir, "wait 500\nshot " + before.string() + "\nmove 40 300\nwait 2500\nshot " +
                                           hovered.string() + "\n");
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const a = juce::ImageFileFormat::loadFrom(juce::File(before.string()));
    auto const b = juce::ImageFileFormat::loadFrom(juce::File(hovered.string()));
    ASSERT_TRUE(a.isValid() && b.isValid());
    int changed = 0;
    for (int y = 306; y < 330; ++y)
        for (int x = 70; x < 200; ++x)
            changed += std::abs(a.getPixelAt(x, y).getBrightness() - b.getPixelAt(x, y).getBrightness()) > 0.3f ? 1 : 0;
    EXPECT_GT(changed, 300) << "the tip's box right of the pointer";
}

TEST(EditorThroughTheBundle, DraggingCaptureLengthGivesBeginRisingValuesEndForItAlone)
{
    qw::test::TempDir dir;
    auto const result = runEditor(dir, "drag 325 718 325 680 8\nwait 100\n");
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const gestures = gesturesOf(result);
    ASSERT_GE(gestures.size(), 3u) << result.output;
    EXPECT_EQ(gestures.front().kind, "begin");
    EXPECT_EQ(gestures.back().kind, "end");
    for (size_t i = 0; i < gestures.size(); ++i)
    {
        EXPECT_EQ(gestures[i].id, vst3ParameterId("aloft.capture.length")) << i;
        if (i > 0 && i + 1 < gestures.size())
        {
            EXPECT_EQ(gestures[i].kind, "value") << i;
            EXPECT_GT(gestures[i].value, gestures[i - 1].value) << i;
        }
    }
    EXPECT_GT(gestures.back().value, gestures.front().value);
}

TEST(EditorThroughTheBundle, OnLengthTheDiscMovesTheValueAndTheRingTheVariation)
{
    struct Case
    {
        char const* part;
        char const* drag;
        char const* moved;
    };
    Case const cases[] = {
        { "disc", "drag 317 438 317 410 6\n", "aloft.grain.length.val" },
        { "ring", "drag 317 404 317 380 6\n", "aloft.grain.length.var" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.part);
        qw::test::TempDir dir;
        auto const result = runEditor(dir, std::string(c.drag) + "wait 100\n");
        ASSERT_TRUE(result.ok()) << result.describe();
        auto const gestures = gesturesOf(result);
        ASSERT_FALSE(gestures.empty());
        for (auto const& g : gestures)
            EXPECT_EQ(g.id, vst3ParameterId(c.moved)) << g.kind;
        EXPECT_EQ(gestures.front().kind, "begin");
        EXPECT_EQ(gestures.back().kind, "end");
        EXPECT_GT(gestures.back().value, gestures.front().value);
    }
}

// The engage-only button: the first click switches Freeze on in one gesture;
// the second toggles it off and the engage-only listener at once on again,
// two more gestures, and it ends on.
TEST(EditorThroughTheBundle, FreezeEngagesInOneGestureAndASecondClickLeavesItOn)
{
    qw::test::TempDir dir;
    auto const result = runEditor(dir, "move 711 306\ndown\nup\nwait 150\ndown\nup\nwait 150\n");
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const gestures = gesturesOf(result);
    for (auto const& g : gestures)
        EXPECT_EQ(g.id, vst3ParameterId("aloft.freeze")) << g.kind;
    ASSERT_EQ(kindsOf(gestures), "begin value end begin value end begin value end") << result.output;
    EXPECT_EQ(gestures[1].value, 1.0) << "the first click";
    EXPECT_EQ(gestures[7].value, 1.0) << "the second click ends on";
    EXPECT_EQ(parameterValue(result, "aloft.freeze"), 1.0);
}

TEST(EditorThroughTheBundle, AHeldReleaseGoesToOneThenZeroInOneGesture)
{
    qw::test::TempDir dir;
    auto const result = runEditor(dir, "move 799 306\ndown\nwait 300\nup\nwait 150\n", { "--demo", "2" });
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const gestures = gesturesOf(result);
    for (auto const& g : gestures)
        EXPECT_EQ(g.id, vst3ParameterId("aloft.release")) << g.kind;
    ASSERT_EQ(kindsOf(gestures), "begin value value end") << result.output;
    EXPECT_EQ(gestures[1].value, 1.0);
    EXPECT_EQ(gestures[2].value, 0.0);
    EXPECT_EQ(parameterValue(result, "aloft.release"), 0.0);
}

TEST(EditorThroughTheBundle, SpectrogramThenTheScaleButtonSavesSpectrumModeOne)
{
    qw::test::TempDir dir;
    auto const state = dir / "state.bin";
    auto const shot = screenshot("editor-spectrogram.png");
    auto const result = runEditor(dir,
                                  "move 778 79\ndown\nup\nwait 200\n"
                                  "move 816 79\ndown\nup\nwait 200\n"
                                  "shot " + shot.string() + "\n",
                                  { "--demo", "2", "--state-out", state.string() });
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const bytes = qw::test::readFile(state);
    auto const xml = juce::AudioProcessor::getXmlFromBinary(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(xml, nullptr);
    ASSERT_TRUE(xml->hasAttribute("aloftSpectrumMode"));
    EXPECT_EQ(xml->getIntAttribute("aloftSpectrumMode"), 1);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST(EditorThroughTheBundle, TwentyCyclesDuringAudio)
{
    auto const result = host.run("editor", { "--demo", "2", "--cycles", "20" });
    ASSERT_TRUE(result.ok()) << result.describe();
    ASSERT_EQ(result.lines.size(), 22u) << "21 showings and the result";
    for (size_t i = 0; i + 1 < result.lines.size(); ++i)
    {
        EXPECT_EQ(static_cast<int>(result.lines[i]["width"]), 840) << i;
        EXPECT_EQ(static_cast<int>(result.lines[i]["height"]), 770) << i;
    }
    EXPECT_EQ(static_cast<int>(result.json["opened"]), 21);
    EXPECT_GT(static_cast<int>(result.json["audioBlocks"]), 100);
}

// Script lines from standard input: each is played when it arrives and
// answered once done; "dump" reports the parameters on request; a bad line
// is answered with its error and ends the script.
TEST(EditorThroughTheBundle, ScriptLinesFromStandardInputAreAnsweredOneByOne)
{
    auto editor = host.start("editor", { "--script", "-" });
    ASSERT_EQ(static_cast<int>(editor->nextLine()["width"]), 840);

    ASSERT_TRUE(editor->send("move 711 306"));
    auto ack = editor->nextLine();
    EXPECT_EQ(static_cast<int>(ack["line"]), 1);
    EXPECT_TRUE(static_cast<bool>(ack["done"]));

    ASSERT_TRUE(editor->send("dump"));
    auto const dumped = editor->nextLine();
    auto const freeze = qw::test::findByMember(dumped["dump"]["parameters"], "id", vst3ParameterId("aloft.freeze"));
    ASSERT_TRUE(freeze.isObject()) << qw::test::utf8(juce::JSON::toString(dumped, true));
    EXPECT_EQ(static_cast<double>(freeze["value"]), 0.0);
    ack = editor->nextLine();
    EXPECT_EQ(static_cast<int>(ack["line"]), 2);

    ASSERT_TRUE(editor->send("jump 3 4"));
    ack = editor->nextLine();
    EXPECT_EQ(static_cast<int>(ack["line"]), 3);
    EXPECT_FALSE(ack.hasProperty("done"));
    EXPECT_FALSE(qw::test::utf8(ack["error"]).empty());

    // The script has ended: later lines are not played.
    ASSERT_TRUE(editor->send("down"));
    EXPECT_TRUE(editor->nextLine(500).isVoid());
    auto const result = editor->finish();
    EXPECT_EQ(result.exitCode, 1) << result.describe();
    EXPECT_NE(result.errors.find("standard input, line 3"), std::string::npos) << result.errors;
}

}

namespace {

// Summed channel difference of two pixels.
int contrast(juce::Image const& image, int x1, int y1, int x2, int y2)
{
    auto const a = image.getPixelAt(x1, y1), b = image.getPixelAt(x2, y2);
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) + std::abs(a.getBlue() - b.getBlue());
}

// The strongest difference of the two pixel columns a line at x touches from
// a column `away` pixels aside, at row y.
int lineContrast(juce::Image const& image, float x, int y, int away)
{
    int const left = static_cast<int>(std::floor(x - 0.5f)), right = static_cast<int>(std::floor(x));
    return std::max(contrast(image, left, y, left + away, y), contrast(image, right, y, right + away, y));
}

// The mean difference of row y from row y + away over a span of columns.
double rowContrast(juce::Image const& image, int y, int away, int x0, int x1)
{
    double sum = 0.0;
    for (int x = x0; x < x1; ++x)
        sum += contrast(image, x, y, x, y + away);
    return sum / (x1 - x0);
}

// The built-in layout puts the frozen graph at (3, 64, 834, 204) and the
// input graph at (139, 268, 522, 76); their drawing areas are inset by 2.
// With the default 5 s capture centred on the freeze and the theme's six
// divisions, the frozen axis has a 1 s step from -2 to 2 s at x = 88 ... 752
// with the read position at its time zero, x = 420; the input axis a 2 s
// step from -10 to 0 s at x = 141 ... 659, and its -6, -12 and -24 dB lines
// lie at y = 291.0, 305.9 and 323.9.
TEST(EditorThroughTheBundle, CentreGraphsOfAFrozenCaptureLieWhereTheLayoutPutsThem)
{
    qw::test::TempDir dir;
    auto const shot = screenshot("editor-centre-frozen.png");
    auto const result = runEditor(dir, "wait 4500\nshot " + shot.string() + "\n", { "--demo", "4", "--freeze-at", "1" });
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const image = juce::ImageFileFormat::loadFrom(juce::File(shot.string()));
    ASSERT_TRUE(image.isValid());

    // Major ticks reach 3.5 px up from the bottom, minor ones 2.1 px: the
    // row 3 px up shows only the majors.
    for (float const x : { 88.0f, 254.0f, 420.0f, 586.0f, 752.0f })
    {
        EXPECT_GT(lineContrast(image, x, 263, 20), 12) << "frozen tick at " << x;
        EXPECT_LT(lineContrast(image, x + 20.0f, 263, 4), 12) << "nothing beside it at " << x + 20.0f;
    }
    for (float const x : { 141.0f, 244.6f, 348.2f, 451.8f, 555.4f, 659.0f })
        EXPECT_GT(lineContrast(image, x, 339, x < 400.0f ? 20 : -20), 12) << "input tick at " << x;

    // The read position and the movement handles at time zero: a line down
    // the whole frozen graph at x = 420.
    int marked = 0;
    for (int y = 80; y < 250; y += 10)
        marked += lineContrast(image, 420.0f, y, 12) > 20 ? 1 : 0;
    EXPECT_GE(marked, 15) << "a line down the frozen graph at x 420";

    for (float const y : { 291.0f, 305.9f, 323.9f })
    {
        int const row = static_cast<int>(std::floor(y - 0.3f));
        EXPECT_GT(rowContrast(image, row, 3, 160, 560), 3.0) << "level line at " << y;
    }
}

// A threshold drag on the input graph and a wheel over the frozen graph reach
// the host as one gesture each.
TEST(EditorThroughTheBundle, ThresholdDragAndWheelAreOneGestureEach)
{
    qw::test::TempDir dir;
    // The threshold is off (0 dB): its line runs along the top of the input
    // graph's area, y = 270.
    auto const result = runEditor(dir, "wait 300\ndrag 300 271 300 320 8\nwait 100\nmove 200 150\nwheel 1\nwait 200\n",
                                  { "--demo", "3", "--freeze-at", "0.5" });
    ASSERT_TRUE(result.ok()) << result.describe();
    auto const gestures = gesturesOf(result);
    auto const threshold = vst3ParameterId("aloft.attack.threshold");
    auto const variation = vst3ParameterId("aloft.grain.position.var");
    std::string kinds;
    for (auto const& g : gestures)
    {
        if (g.id == vst3ParameterId("aloft.freeze"))
            continue;
        EXPECT_TRUE(g.id == threshold || g.id == variation) << g.kind << " " << g.id;
        if (g.kind != "value")
            kinds += (kinds.empty() ? "" : " ") + g.kind + (g.id == threshold ? " threshold" : " variation");
    }
    EXPECT_EQ(kinds, "begin threshold end threshold begin variation end variation") << result.output;
    EXPECT_LT(parameterValue(result, "aloft.attack.threshold"), 1.0);
    EXPECT_GT(parameterValue(result, "aloft.grain.position.var"), 0.0);
}

}

// The row, in pixels, around which the frozen spectrogram's ink is
// strongest left of the view switch: the row of most ink over the frozen
// area (5, 66, 830, 200) with x < 664, refined by the ink-weighted centre of
// the rows within 3 px of it.
double brightestBandY(juce::Image const& image)
{
    // Ink is the difference from the graph's background, taken at the top
    // left of the area, where a tone's picture stays empty.
    std::vector<double> ink;
    for (int y = 66; y < 266; ++y)
    {
        double sum = 0.0;
        for (int x = 5; x < 664; ++x)
            sum += contrast(image, x, y, 6, 67);
        ink.push_back(sum);
    }
    auto const best = static_cast<int>(std::max_element(ink.begin(), ink.end()) - ink.begin());
    double weight = 0.0, centre = 0.0;
    for (int k = std::max(0, best - 3); k <= std::min(199, best + 3); ++k)
    {
        weight += ink[static_cast<std::size_t>(k)];
        centre += ink[static_cast<std::size_t>(k)] * (k + 0.5);
    }
    return 66.0 + (weight > 0.0 ? centre / weight : best + 0.5);
}

// A 1 kHz sine at -6 dBFS frozen at 3 s, shown in each spectrum scale: the
// picture's row r lies at y = 66 + 200 (r + 0.5) / 256, and 1 kHz falls on
// row 244.4 in "lin" (y 257.3) and 114.3 in "log" and "cqt" (y 155.7).
TEST(EditorThroughTheBundle, SpectrogramScalesPutAKilohertzToneOnItsRow)
{
    qw::test::TempDir dir;
    qw::test::WavAudio tone;
    tone.sampleRate = 48000.0;
    tone.channels.assign(2, std::vector<float>(480000));
    for (auto& channel : tone.channels)
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
    auto const input = dir / "tone.wav";
    qw::test::writeWav(input, tone);
    char const* const names[] = { "lin", "log", "cqt" };
    std::string script = "move 778 79\ndown\nup\nwait 7500\n";
    std::vector<std::filesystem::path> shots;
    for (int mode = 0; mode < 3; ++mode)
    {
        if (mode > 0)
            script += "move 816 79\ndown\nup\nwait 500\n";
        shots.push_back(screenshot(std::string("editor-spectrogram-") + names[mode] + ".png"));
        script += "shot " + shots.back().string() + "\n";
    }
    auto const result = runEditor(dir, script, { "--input", input.string(), "--freeze-at", "3" });
    ASSERT_TRUE(result.ok()) << result.describe();
    double const expected[] = { 257.3, 155.7, 155.7 };
    for (int mode = 0; mode < 3; ++mode)
    {
        auto const image = juce::ImageFileFormat::loadFrom(juce::File(shots[static_cast<std::size_t>(mode)].string()));
        ASSERT_TRUE(image.isValid()) << names[mode];
        double const y = brightestBandY(image);
        EXPECT_NEAR(y, expected[mode], 2.0) << names[mode];
        RecordProperty(std::string("bandY_") + names[mode], std::to_string(y));
    }
}
