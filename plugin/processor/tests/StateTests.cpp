/*
 * Tests saving and restoring the processor's state. The saved bytes are JUCE's binary wrapping of
 * an XML tree tagged STRATA_STATE, holding PARAM children and an aloftSpectrumMode attribute. The
 * fixture restores from a raw block or from XML text wrapped the same way, saves into a fresh
 * block, and snapshots every parameter's normalised value so a restore can be compared as a whole.
 * The cases cover a round trip, how entry values are clamped and defaulted, unknown and id-less
 * entries, parameters missing from the state, the spectrum-mode attribute, and malformed input
 * that must change nothing.
 */
#include "ProcessorFixture.h"

#include <cmath>
#include <vector>

namespace {

// Wraps the XML text with copyXmlToBinary so the test feeds setStateInformation the same byte
// format that getStateInformation produces.
juce::MemoryBlock wrap(juce::String const& xmlText)
{
    auto xml = juce::parseXML(xmlText);
    EXPECT_NE(xml, nullptr) << xmlText;
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

class State : public qw::test::AloftFixture
{
protected:
    void restore(juce::MemoryBlock const& block)
    {
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    }

    void restore(juce::String const& xmlText) { restore(wrap(xmlText)); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }

    // Collects normalised values in getParameters order, so two vectors compare element by
    // element.
    std::vector<float> allValues()
    {
        std::vector<float> values;
        for (auto* p : processor->getParameters())
            values.push_back(p->getValue());
        return values;
    }

    void setSomeValues()
    {
        // Every value here differs from its default, so a restore that fell back to defaults would
        // show up.
        setPlain("aloft.grain.length.val", 512.0f);
        setPlain("aloft.filter.q.val", 3.5f);
        setPlain("aloft.movement.mode", 1.0f);
        setPlain("common.mix", 0.8f);
        setPlain("common.output", -6.0f);
        setPlain("aloft.freeze", 1.0f);
        processor->setSpectrumMode(2);
    }
};

TEST_F(State, SaveThenRestoreGivesBackEveryValueAndTheSpectrumModeButNotTheView)
{
    setSomeValues();
    processor->setView(1);
    auto const saved = save();
    auto const before = allValues();

    qw::strata::AloftProcessor other;
    // The other processor's view is set to 0 while the saved one had 1, which shows the view is
    // not carried in the state.
    other.setView(0);
    other.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    std::vector<float> after;
    for (auto* p : other.getParameters())
        after.push_back(p->getValue());
    EXPECT_EQ(after, before);
    EXPECT_EQ(other.getSpectrumMode(), 2);
    EXPECT_EQ(other.getCurrentView(), 0);
}

TEST_F(State, SavedBytesAreTheWrappedParameterTree)
{
    processor->setSpectrumMode(1);
    auto const saved = save();
    auto const xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "STRATA_STATE");
    EXPECT_EQ(xml->getIntAttribute("aloftSpectrumMode", -1), 1);
    // A freshly made processor saves 37 child elements, and since nothing was changed the grain
    // length holds its default of 180.
    EXPECT_EQ(xml->getNumChildElements(), 37);
    auto const* length = xml->getChildByAttribute("id", "aloft.grain.length.val");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->getTagName(), "PARAM");
    EXPECT_DOUBLE_EQ(length->getDoubleAttribute("value"), 180.0);
}

TEST_F(State, EntryValuesAreClampedAndNonFiniteOrMissingValuesBecomeDefaults)
{
    struct Case
    {
        char const* id;
        char const* valueAttribute; // null: no value attribute
        float expected;
    };
    // The grain length is clamped to 8..2000. NaN, infinities, 1e300 (beyond float range) and a
    // missing value attribute all give the default of 180 rather than a clamped value.
    Case const cases[] = {
        { "aloft.grain.length.val", "99999", 2000.0f },
        { "aloft.grain.length.val", "-5", 8.0f },
        { "aloft.grain.length.val", "nan", 180.0f },
        { "aloft.grain.length.val", "inf", 180.0f },
        { "aloft.grain.length.val", "-inf", 180.0f },
        { "aloft.grain.length.val", "1e300", 180.0f },
        { "aloft.grain.length.val", nullptr, 180.0f },
        { "aloft.grain.length.val", "640", 640.0f },
        { "aloft.movement.shape", "9", 3.0f },
        { "common.output", "-100", -24.0f },
        { "common.bypass", "nan", 0.0f },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " = " + (c.valueAttribute ? c.valueAttribute : "(absent)"));
        // Before each restore the parameter is moved off the expected value (300 for the 640 case,
        // otherwise range start plus one), so a restore that did nothing fails.
        setPlain(c.id, c.expected == 640.0f ? 300.0f : parameter(c.id).getNormalisableRange().start + 1.0f);
        juce::String entry = "<PARAM id=\"" + juce::String(c.id) + "\"";
        if (c.valueAttribute != nullptr)
            entry << " value=\"" << c.valueAttribute << "\"";
        restore("<STRATA_STATE>" + entry + "/></STRATA_STATE>");
        EXPECT_FLOAT_EQ(plain(c.id), c.expected);
    }
}

TEST_F(State, UnknownEntriesAreDroppedAndEntriesWithoutIdSurvive)
{
    restore("<STRATA_STATE><PARAM id=\"aloft.retired\" value=\"3\"/><NOTE text=\"kept\"/>"
            "<PARAM id=\"aloft.cloud.grains\" value=\"16\"/></STRATA_STATE>");
    // The retired id's entry is removed from the tree, while the NOTE element, which has no id, is
    // kept.
    auto const& tree = processor->parameterState.state;
    EXPECT_FALSE(tree.getChildWithProperty("id", "aloft.retired").isValid());
    EXPECT_TRUE(tree.getChildWithProperty("text", "kept").isValid());
    EXPECT_FLOAT_EQ(plain("aloft.cloud.grains"), 16.0f);

    auto const saved = save();
    auto const xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getChildByAttribute("id", "aloft.retired"), nullptr);
}

TEST_F(State, ParametersAbsentFromTheStateKeepTheirValues)
{
    setPlain("common.mix", 0.8f);
    setPlain("aloft.grain.length.val", 900.0f);
    restore("<STRATA_STATE><PARAM id=\"aloft.grain.length.val\" value=\"300\"/></STRATA_STATE>");
    EXPECT_FLOAT_EQ(plain("aloft.grain.length.val"), 300.0f);
    EXPECT_NEAR(plain("common.mix"), 0.8f, 1e-6f);
    // The state had no common.mix entry, yet the tree still holds one and the value stays 0.8.
    EXPECT_TRUE(processor->parameterState.state.getChildWithProperty("id", "common.mix").isValid());
}

TEST_F(State, SpectrumModeIsClampedAndDefaultsToLinear)
{
    struct Case
    {
        char const* attribute;
        int expected;
    };
    Case const cases[] = { { " aloftSpectrumMode=\"7\"", 2 }, { " aloftSpectrumMode=\"-1\"", 0 },
                           { " aloftSpectrumMode=\"1\"", 1 }, { "", 0 } };
    for (auto const& c : cases)
    {
        // Sets a mode other than the expected one first, for example 1 when 0 is expected, so each
        // case proves the restore changed it.
        processor->setSpectrumMode((c.expected + 1) % 3);
        // With no attribute at all, the mode falls back to 0.
        restore(juce::String("<STRATA_STATE") + c.attribute + "/>");
        EXPECT_EQ(processor->getSpectrumMode(), c.expected) << c.attribute;
    }
}

TEST_F(State, ForeignGarbageAndTruncatedStatesChangeNothing)
{
    setSomeValues();
    auto const good = save();
    auto const before = allValues();

    std::vector<juce::MemoryBlock> bad;
    // The rejected inputs are a foreign root tag, plain text, an empty block, truncations to 4, 9,
    // half and all-but-12 bytes, and a copy whose byte 7, in the stored length field, is set to
    // 0xff.
    bad.push_back(wrap("<OTHER_STATE aloftSpectrumMode=\"0\"><PARAM id=\"common.mix\" value=\"0\"/></OTHER_STATE>"));
    bad.push_back(juce::MemoryBlock("garbage that is not a state", 27));
    bad.push_back(juce::MemoryBlock());
    for (size_t keep : { size_t { 4 }, size_t { 9 }, good.getSize() / 2, good.getSize() - 12 })
        bad.push_back(juce::MemoryBlock(good.getData(), keep));
    auto wrongLength = good;
    static_cast<unsigned char*>(wrongLength.getData())[7] = 0xff;
    bad.push_back(wrongLength);

    for (auto const& block : bad)
    {
        restore(block);
        EXPECT_EQ(allValues(), before) << "block of " << block.getSize() << " bytes";
        EXPECT_EQ(processor->getSpectrumMode(), 2);
    }
    // A null pointer with zero size and a negative size are ignored as well.
    processor->setStateInformation(nullptr, 0);
    processor->setStateInformation(good.getData(), -1);
    EXPECT_EQ(allValues(), before);
}

}
