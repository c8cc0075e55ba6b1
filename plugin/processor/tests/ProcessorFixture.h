/*
 * Gives each test a freshly made Aloft processor, with helpers that find a parameter by id and
 * read or write it in plain units by converting through that parameter's own normalisable range.
 */
#pragma once

#include "plugin/processor/AloftProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace qw::test {

// One Aloft processor per test, with helpers that address parameters by id in
// their own units.
class AloftFixture : public ::testing::Test
{
protected:
    std::unique_ptr<qw::strata::AloftProcessor> processor = std::make_unique<qw::strata::AloftProcessor>();

    juce::RangedAudioParameter& parameter(juce::String const& id)
    {
        auto* p = processor->parameterState.getParameter(id);
        // An unknown id throws rather than returning null, so a mistyped id fails the test at the
        // call instead of crashing.
        if (p == nullptr)
            throw std::runtime_error(("no parameter " + id).toStdString());
        return *p;
    }

    float plain(juce::String const& id)
    {
        auto& p = parameter(id);
        // getValue is the normalised 0..1 value, mapped back to plain units through the
        // parameter's range.
        return p.convertFrom0to1(p.getValue());
    }

    void setPlain(juce::String const& id, float value)
    {
        auto& p = parameter(id);
        p.setValueNotifyingHost(p.convertTo0to1(value));
    }
};

inline juce::String utf8(char const* text)
{
    return juce::String::fromUTF8(text);
}

}
