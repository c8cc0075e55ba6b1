#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qw::host {

struct ClassInfo
{
    std::string cid; // 16 bytes as 32 upper-case hex digits, in byte order
    std::string category;
    std::string name;
    int cardinality = 0;
    bool hasInfo2 = false; // the fields below come from IPluginFactory2
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    unsigned classFlags = 0;
};

struct FactoryInfo
{
    std::string vendor;
    std::string url;
    std::string email;
    int flags = 0;
    bool unicode = false;
    bool hasFactory2 = false;
    std::vector<ClassInfo> classes;
};

// Reads the factory and class fields of a VST3 module straight from its own
// GetPluginFactory, without JUCE's hosting in between: JUCE's plug-in
// description keeps only some of them (no e-mail, no factory flags, no class
// flags or cardinality). The module is entered, read and left again.
// On failure the result is empty and `error` says why.
std::optional<FactoryInfo> readFactoryInfo(std::string const& moduleFile, std::string& error);

// The shared object inside a bundle ("X.vst3/Contents/x86_64-linux/X.so"); a
// path that is not a directory is taken as the shared object itself.
std::string moduleFileOf(std::string const& bundle);

}
