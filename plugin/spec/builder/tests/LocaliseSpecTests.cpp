/*
 * Checks localiseSpec with and without translation mappings installed. With no mappings the texts
 * come back unchanged. With mappings the headers, about text, label, tooltip and choices are
 * translated, while the product name, brand image and id keep their words even though those words
 * have translations.
 */
#include "plugin/spec/builder/EffectSpecBuilder.h"

#include <gtest/gtest.h>

namespace {

// Reuses the words that have mappings in fields that must not change, so a field translated by
// mistake shows up as a changed value.
qw::spec::EditorSpec sampleSpec()
{
    qw::spec::EditorSpec spec;
    spec.productName = "Freeze";
    spec.brandImage = "Freeze";
    spec.headers = { "Parameters", "Freeze", "Output" };
    spec.aboutText = "Output";
    qw::spec::Control control;
    control.id = "Freeze";
    control.label = "Freeze";
    control.tooltip = "Output";
    control.choices = { "Freeze", "Untranslated" };
    spec.controls.push_back(control);
    return spec;
}

TEST(LocaliseSpec, TranslatesTextsButNotNamesOrIds)
{
    auto unchanged = sampleSpec();
    qw::ui::localiseSpec(unchanged);
    EXPECT_EQ(unchanged.headers.leftText, "Parameters");
    EXPECT_EQ(unchanged.controls[0].label, "Freeze");

    // The mappings are process-wide, so they are reset to nullptr straight after the call to leave
    // later tests untranslated. "Untranslated" has no mapping and is expected back unchanged.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(
        "language: Test\n\"Parameters\" = \"Parameter\"\n\"Freeze\" = \"Einfrieren\"\n\"Output\" = \"Ausgang\"\n", false));
    auto spec = sampleSpec();
    qw::ui::localiseSpec(spec);
    juce::LocalisedStrings::setCurrentMappings(nullptr);

    EXPECT_EQ(spec.productName, "Freeze");
    EXPECT_EQ(spec.brandImage, "Freeze");
    EXPECT_EQ(spec.headers.leftText, "Parameter");
    EXPECT_EQ(spec.headers.centreText, "Einfrieren");
    EXPECT_EQ(spec.headers.rightText, "Ausgang");
    EXPECT_EQ(spec.aboutText, "Ausgang");
    auto const& control = spec.controls[0];
    EXPECT_EQ(control.id, "Freeze");
    EXPECT_EQ(control.label, "Einfrieren");
    EXPECT_EQ(control.tooltip, "Ausgang");
    EXPECT_EQ(control.choices, juce::StringArray({ "Einfrieren", "Untranslated" }));
}

}
