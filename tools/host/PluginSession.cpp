/*
 * Wraps one JUCE-hosted VST3 instance for a command-line host. load resolves a bundle path, scans
 * it and instantiates its first plug-in type, and the session then owns that instance. Parameter
 * lookups, the JSON writers and the state calls all work on that same instance. The writers only
 * read it, while setNormalised, setFromText and restoreComponentState change it. Component state
 * passes through JUCE's own XML wrapper in both directions, so componentState and
 * restoreComponentState are inverse encodings of one layout.
 */
#include "tools/host/PluginSession.h"

// Only the SDK declarations: JUCE's module already compiles the SDK sources.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

namespace qw::host {

namespace {

// Reads the array as UTF-16, as VST3 string fields hold it, and stops at the first zero character.
juce::String fromString128(Steinberg::Vst::String128 const text)
{
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<juce::CharPointer_UTF16::CharType const*>(text)));
}

// Asks the instance for its extensions through a visitor; only a VST3 client sets the pointer, so
// any other kind of instance yields null, which callers must handle.
Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client(VST3Client const& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions(visitor);
    return visitor.component;
}

// Short names for the layouts the bus report probes; any other set falls back to JUCE's own
// description.
std::string channelSetName(juce::AudioChannelSet const& set)
{
    if (set.isDisabled())
        return "disabled";
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    if (set == juce::AudioChannelSet::stereo())
        return "stereo";
    if (set == juce::AudioChannelSet::create5point1())
        return "5.1";
    return set.getDescription().toStdString();
}

}

// Keeps the low 31 bits of the string's 32-bit hash, so the id is non-negative when read as a
// signed 32-bit integer; distinct strings can still share an id.
juce::uint32 vst3IdOf(juce::String const& stringId)
{
    return static_cast<juce::uint32>(stringId.hashCode()) & 0x7fffffffu;
}

PluginSession::PluginSession(std::unique_ptr<juce::AudioPluginInstance> loaded)
    : instance(std::move(loaded))
{
}

PluginSession::~PluginSession() = default;

// Each failure returns null and explains itself in error, checked in order: missing path, no VST3
// type in the bundle, failed instantiation. A bundle that reports several types loads the first
// one.
std::unique_ptr<PluginSession> PluginSession::load(std::string const& bundle, double sampleRate, int blockSize,
                                                   std::string& error)
{
    // Relative paths resolve against the current working directory.
    juce::File const file(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(bundle)));
    if (!file.exists())
    {
        error = "no such bundle: " + bundle;
        return nullptr;
    }

    // The manager creates the instance; the separate format object below only scans the bundle for
    // descriptions.
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> types;
    vst3.findAllTypesForFile(types, file.getFullPathName());
    if (types.isEmpty())
    {
        error = "the bundle offers no VST3 plug-in: " + bundle;
        return nullptr;
    }

    juce::String message;
    auto instance = formats.createPluginInstance(*types[0], sampleRate, blockSize, message);
    if (instance == nullptr)
    {
        error = "cannot create the plug-in: " + message.toStdString();
        return nullptr;
    }
    return std::unique_ptr<PluginSession>(new PluginSession(std::move(instance)));
}

// Matching runs in three passes and the first hit wins: the key as a hosted parameter id, then
// vst3IdOf(key) as decimal text, then the display name. So "1234" matches a parameter whose id is
// 1234 before any string-id hash is tried, and names are reached only when neither id matches.
juce::AudioProcessorParameter* PluginSession::findParameter(juce::String const& key) const
{
    auto const& parameters = instance->getParameters();
    auto const idFromString = juce::String(vst3IdOf(key));
    for (auto const& wanted : { key, idFromString })
        for (auto* p : parameters)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
                if (hosted->getParameterID() == wanted)
                    return p;
    // Parameters that are not hosted ones can be found only here, by name.
    for (auto* p : parameters)
        if (p->getName(1024) == key)
            return p;
    return nullptr;
}

void PluginSession::setNormalised(juce::AudioProcessorParameter& parameter, float value)
{
    // Out-of-range input is clamped, so 1.7 sets 1.0 and -3 sets 0.0.
    parameter.setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
}

void PluginSession::setFromText(juce::AudioProcessorParameter& parameter, juce::String const& text)
{
    // The plug-in parses the text into a normalised value, which then goes through the same clamp.
    setNormalised(parameter, parameter.getValueForText(text));
}

// One object per parameter, in the instance's order. "id" appears only for hosted parameters, and
// withTexts adds the texts at 0, at 1 and at the default value.
void PluginSession::writeParameters(JsonWriter& json, bool withTexts) const
{
    // Fetched once so each parameter can be flagged as the bypass by pointer comparison.
    auto const* bypass = instance->getBypassParameter();
    json.beginArray();
    for (auto* p : instance->getParameters())
    {
        json.beginObject();
        json.member("index", p->getParameterIndex());
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
            json.member("id", static_cast<long long>(hosted->getParameterID().getLargeIntValue()));
        json.member("name", p->getName(1024).toStdString());
        json.member("label", p->getLabel().toStdString());
        json.member("value", static_cast<double>(p->getValue()));
        json.member("text", p->getCurrentValueAsText().toStdString());
        json.member("default", static_cast<double>(p->getDefaultValue()));
        if (withTexts)
        {
            json.member("textAt0", p->getText(0.0f, 1024).toStdString());
            json.member("textAt1", p->getText(1.0f, 1024).toStdString());
            json.member("textAtDefault", p->getText(p->getDefaultValue(), 1024).toStdString());
        }
        json.member("numSteps", p->getNumSteps());
        json.member("isDiscrete", p->isDiscrete());
        json.member("isAutomatable", p->isAutomatable());
        json.member("isBypass", p == bypass);
        json.endObject();
    }
    json.endArray();
}

// Reports the current buses, then asks the plug-in about a fixed list of one-in, one-out layouts
// without changing its layout.
void PluginSession::writeBuses(JsonWriter& json) const
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        char const* name;
        Set input;
        Set output;
    };
    Case const cases[] = {
        { "stereo/stereo", Set::stereo(), Set::stereo() },
        { "mono/mono", Set::mono(), Set::mono() },
        { "mono/stereo", Set::mono(), Set::stereo() },
        { "stereo/mono", Set::stereo(), Set::mono() },
        { "stereo/disabled", Set::stereo(), Set::disabled() },
        { "disabled/stereo", Set::disabled(), Set::stereo() },
        { "5.1/5.1", Set::create5point1(), Set::create5point1() },
        { "stereo/5.1", Set::stereo(), Set::create5point1() },
    };

    auto writeBusList = [&](bool isInput) {
        json.beginArray();
        for (int i = 0; i < instance->getBusCount(isInput); ++i)
        {
            auto const* bus = instance->getBus(isInput, i);
            json.beginObject();
            json.member("name", bus->getName().toStdString());
            json.member("layout", channelSetName(bus->getCurrentLayout()));
            json.member("enabled", bus->isEnabled());
            json.endObject();
        }
        json.endArray();
    };

    json.beginObject();
    json.key("inputs");
    writeBusList(true);
    json.key("outputs");
    writeBusList(false);
    json.key("layouts").beginArray();
    // Every probe layout has exactly one bus per direction. A plug-in with any other bus count
    // therefore reports every case as not accepted, and the && skips calling
    // checkBusesLayoutSupported.
    bool const oneEach = instance->getBusCount(true) == 1 && instance->getBusCount(false) == 1;
    for (auto const& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        json.beginObject();
        json.member("name", c.name);
        json.member("accepted", oneEach && instance->checkBusesLayoutSupported(layout));
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

// Program names come from the JUCE instance. Unit and program-list details come from the VST3
// IUnitInfo interface when the component offers it; otherwise "unitInfo" is null.
void PluginSession::writePrograms(JsonWriter& json) const
{
    using namespace Steinberg;
    json.beginObject();
    json.member("numPrograms", instance->getNumPrograms());
    json.key("programNames").beginArray();
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        json.value(instance->getProgramName(i).toStdString());
    json.endArray();

    json.key("unitInfo");
    // Null both when the instance is not a VST3 client and when its component does not offer
    // IUnitInfo.
    FUnknownPtr<Vst::IUnitInfo> units(componentOf(*instance));
    if (units == nullptr)
    {
        json.null();
        // Closes the outer object here because the closing calls at the end are skipped.
        json.endObject();
        return;
    }
    json.beginObject();
    json.key("units").beginArray();
    for (int32 i = 0; i < units->getUnitCount(); ++i)
    {
        Vst::UnitInfo info {};
        // Units the plug-in fails to describe are left out, so the array can be shorter than
        // getUnitCount.
        if (units->getUnitInfo(i, info) != kResultOk)
            continue;
        json.beginObject();
        json.member("id", static_cast<int>(info.id));
        json.member("parentUnitId", static_cast<int>(info.parentUnitId));
        json.member("name", fromString128(info.name).toStdString());
        json.member("programListId", static_cast<int>(info.programListId));
        json.endObject();
    }
    json.endArray();
    json.key("programLists").beginArray();
    for (int32 i = 0; i < units->getProgramListCount(); ++i)
    {
        Vst::ProgramListInfo list {};
        if (units->getProgramListInfo(i, list) != kResultOk)
            continue;
        json.beginObject();
        json.member("id", static_cast<int>(list.id));
        json.member("name", fromString128(list.name).toStdString());
        json.member("programCount", static_cast<int>(list.programCount));
        json.key("programs").beginArray();
        for (int32 p = 0; p < list.programCount; ++p)
        {
            Vst::String128 name {};
            // A failed lookup writes null instead of skipping, so each entry's position stays
            // equal to its program index.
            if (units->getProgramName(list.id, p, name) == kResultOk)
                json.value(fromString128(name).toStdString());
            else
                json.null();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.endObject();
    json.endObject();
}

// getStateInformation yields JUCE's wrapper as binary XML, and the component's bytes are the
// Base64 text under its IComponent child. When either is missing, the result is an empty block.
juce::MemoryBlock PluginSession::componentState()
{
    juce::MemoryBlock wrapped;
    instance->getStateInformation(wrapped);
    juce::MemoryBlock bytes;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), static_cast<int>(wrapped.getSize())))
        if (auto* component = xml->getChildByName("IComponent"))
            bytes.fromBase64Encoding(component->getAllSubText());
    return bytes;
}

void PluginSession::restoreComponentState(juce::MemoryBlock const& bytes)
{
    // JUCE's hosting takes state in its own wrapper: the component's bytes as
    // Base64 under "IComponent"; it then hands them to the controller too.
    juce::XmlElement wrapper("VST3PluginState");
    wrapper.createNewChildElement("IComponent")->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary(wrapper, wrapped);
    instance->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
}

void PluginSession::settle()
{
    // Runs the message loop for 50 milliseconds; work queued later waits for the next dispatch.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

}
