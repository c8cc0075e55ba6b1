/*
 * Loads a VST3 shared object with dlopen, enters it, asks its GetPluginFactory for the factory and
 * class descriptions, and copies them into plain strings and numbers. A small Module object owns
 * the handle, so every early return in readFactoryInfo still leaves the module and closes it;
 * ModuleExit runs only when ModuleEntry succeeded. fixedText turns the fixed-size char arrays of
 * the factory structs into strings, and hexOf renders each class ID byte by byte. moduleFileOf
 * maps a bundle directory to the shared object inside it, so readFactoryInfo can be given either
 * form.
 */
#include "tools/host/FactoryInfo.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include <dlfcn.h>

#include <pluginterfaces/base/ipluginbase.h>

namespace qw::host {

namespace {

// strnlen bounds the length by N, so a field filled to its last byte with no terminating NUL still
// yields N characters without reading past the array.
template <std::size_t N>
std::string fixedText(Steinberg::char8 const (&field)[N])
{
    return std::string(field, ::strnlen(field, N));
}

// Writes two upper-case hex digits per byte in array order, so a 16-byte ID becomes 32 characters;
// the cast to unsigned char keeps a byte such as 0xF0 from being sign-extended and printed as more
// than two digits.
std::string hexOf(Steinberg::TUID const& id)
{
    std::string out;
    for (auto byte : id)
    {
        char buffer[3];
        std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(byte));
        out += buffer;
    }
    return out;
}

// dlopen handle that closes itself; ModuleExit runs before dlclose when
// ModuleEntry succeeded.
class Module
{
public:
    explicit Module(std::string const& file)
    {
        // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here
        // rather than on a later call; RTLD_LOCAL keeps the module's symbols out of the global
        // namespace. On failure handle stays null, which the caller checks.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Module()
    {
        if (handle == nullptr)
            return;
        // ModuleExit only balances a successful ModuleEntry; if entry failed or was never
        // attempted, the module is just closed.
        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit")))
                exit();
        ::dlclose(handle);
    }
    // Copying is deleted so the handle is closed exactly once.
    Module(Module const&) = delete;
    Module& operator=(Module const&) = delete;

    void* handle = nullptr;
    bool entered = false;
};

}

std::string moduleFileOf(std::string const& bundle)
{
    namespace fs = std::filesystem;
    fs::path const path(bundle);
    if (!fs::is_directory(path))
        return bundle;
    // A path ending in a separator has an empty filename, so the name comes from the parent: both
    // "X.vst3" and "X.vst3/" give stem "X" and the result X.vst3/Contents/x86_64-linux/X.so.
    auto const stem = path.filename().empty() ? path.parent_path().stem() : path.stem();
    return (path / "Contents" / "x86_64-linux" / (stem.string() + ".so")).string();
}

std::optional<FactoryInfo> readFactoryInfo(std::string const& moduleFile, std::string& error)
{
    using namespace Steinberg;

    Module module(moduleFile);
    if (module.handle == nullptr)
    {
        // dlerror can return null, in which case the module file name is reported instead.
        char const* reason = ::dlerror();
        error = std::string("cannot load module: ") + (reason != nullptr ? reason : moduleFile);
        return std::nullopt;
    }

    auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(module.handle, "ModuleEntry"));
    if (entry == nullptr)
    {
        error = "module has no ModuleEntry";
        return std::nullopt;
    }
    if (!entry(module.handle))
    {
        error = "ModuleEntry failed";
        return std::nullopt;
    }
    // Set only after ModuleEntry returned true, so the destructor calls ModuleExit on every later
    // return path, including the failures below.
    module.entered = true;

    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(::dlsym(module.handle, "GetPluginFactory"));
    if (getFactory == nullptr)
    {
        error = "module has no GetPluginFactory";
        return std::nullopt;
    }
    IPluginFactory* factory = getFactory();
    if (factory == nullptr)
    {
        error = "GetPluginFactory returned no factory";
        return std::nullopt;
    }

    FactoryInfo result;
    PFactoryInfo info {};
    if (factory->getFactoryInfo(&info) != kResultOk)
    {
        // The factory reference from GetPluginFactory is released on this path as well; the
        // earlier failures had no factory to release.
        factory->release();
        error = "getFactoryInfo failed";
        return std::nullopt;
    }
    result.vendor = fixedText(info.vendor);
    result.url = fixedText(info.url);
    result.email = fixedText(info.email);
    result.flags = info.flags;
    result.unicode = (info.flags & PFactoryInfo::kUnicode) != 0;

    IPluginFactory2* factory2 = nullptr;
    // Reset to null on failure, so hasFactory2, the class loop and the final release depend only
    // on the query's result.
    if (factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != kResultOk)
        factory2 = nullptr;
    result.hasFactory2 = factory2 != nullptr;

    int32 const count = factory->countClasses();
    for (int32 i = 0; i < count; ++i)
    {
        // Each class index gets an entry even when getClassInfo fails; its fields then keep their
        // defaults (empty strings, cardinality 0), so positions in the result match the factory's
        // indices.
        ClassInfo c;
        PClassInfo basic {};
        if (factory->getClassInfo(i, &basic) == kResultOk)
        {
            c.cid = hexOf(basic.cid);
            c.category = fixedText(basic.category);
            c.name = fixedText(basic.name);
            c.cardinality = basic.cardinality;
        }
        PClassInfo2 extended {};
        if (factory2 != nullptr && factory2->getClassInfo2(i, &extended) == kResultOk)
        {
            c.hasInfo2 = true;
            c.subCategories = fixedText(extended.subCategories);
            c.vendor = fixedText(extended.vendor);
            c.version = fixedText(extended.version);
            c.sdkVersion = fixedText(extended.sdkVersion);
            c.classFlags = extended.classFlags;
        }
        result.classes.push_back(std::move(c));
    }

    // The queried interface is released first, then the factory itself, both before the Module
    // destructor leaves and closes the module.
    if (factory2 != nullptr)
        factory2->release();
    factory->release();
    return result;
}

}
