/*
 * Checks that the Aloft parameter table agrees with both the processor and the baked editor
 * layout. The table's rows must equal, in order, the host-visible parameters whose ids start with
 * "aloft.". Every id or prefix that a layout node names must resolve to a table row, a parameter
 * in the processor's state, or one of the editor-only controls.
 */
#include "ProcessorFixture.h"

#include "plugin/processor/AloftParameterTable.h"
#include "plugin/spec/BuiltinLayout.h"

#include <algorithm>

namespace {

namespace table = qw::strata::aloft;

class ParameterTable : public qw::test::AloftFixture
{
};

TEST_F(ParameterTable, RowsAreTheProductsParametersInHostOrder)
{
    juce::StringArray hosted;
    // Only parameters that carry an id with the product prefix are collected, so parameters
    // outside that prefix never reach the comparison with the table.
    for (auto* parameter : processor->getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
            withId != nullptr && withId->paramID.startsWith("aloft."))
            hosted.add(withId->paramID);

    juce::StringArray rows;
    for (auto const* row : table::all)
        rows.add(row->id);
    // Joining both lists into one string compares order as well as membership, and a failure
    // prints both whole sequences.
    EXPECT_EQ(rows.joinIntoString(" "), hosted.joinIntoString(" "));
}

// The arrangement names its parameters as text; each must be a row of the
// table, a parameter the family shares, or one of the editor's own controls.
TEST_F(ParameterTable, LayoutNamesOnlyParametersItCanFind)
{
    // These two ids are exempt from every lookup below, because they are neither table rows nor
    // processor state.
    juce::StringArray const editorControls { "aloft.view", "aloft.spectrumMode" };
    auto const inTable = [](juce::String const& id) {
        return std::any_of(std::begin(table::all), std::end(table::all),
                           [&](table::Parameter const* row) { return id == row->id; });
    };

    int named = 0;
    for (auto const& [name, node] : qw::spec::baked::aloftLayout().nodes)
    {
        SCOPED_TRACE(name.toStdString());
        for (auto const& id : node.parameters)
        {
            ++named;
            if (editorControls.contains(id))
                continue;
            // Product-prefixed ids must be table rows; any other id must resolve through the
            // processor's parameter state, where a nullptr result means it is unknown.
            if (id.startsWith("aloft."))
                EXPECT_TRUE(inTable(id)) << id;
            else
                EXPECT_NE(processor->parameterState.getParameter(id), nullptr) << id;
        }
        if (node.parameterPrefix.isNotEmpty())
        {
            // The trailing dot keeps a prefix such as "aloft.grain" from matching a row like
            // "aloft.grainy.x"; the node passes if at least one row starts with it.
            auto const prefix = node.parameterPrefix + ".";
            EXPECT_TRUE(std::any_of(std::begin(table::all), std::end(table::all), [&](table::Parameter const* row) {
                return juce::String(row->id).startsWith(prefix);
            })) << node.parameterPrefix;
        }
    }
    // Without this floor, a layout with no nodes or no named parameters would pass every check
    // above without testing anything.
    EXPECT_GT(named, 20);
}

}
