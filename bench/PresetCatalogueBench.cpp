// Cost of one preset catalogue refresh over a user folder that holds fifty
// presets beside hostile files: a 10 MB file, a 1 MB deeply nested document,
// an entity bomb, a FIFO, a link to /dev/zero and a link loop. The goal is
// that such a folder refreshes in well under a second.
#include "plugin/processor/PresetCatalogue.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void write(std::filesystem::path const& file, std::string const& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string preset(int i)
{
    juce::MemoryBlock state(2000);
    state.fillWith(static_cast<juce::uint8>(i));
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QWUIUserPreset name=\"Preset " + std::to_string(i)
         + "\" product=\"Aloft\"\r\n               state=\"" + state.toBase64Encoding().toStdString() + "\"/>\r\n";
}

void refreshHostileFolder(benchmark::State& state)
{
    char pattern[] = "/tmp/qw-catalogue-bench-XXXXXX";
    std::filesystem::path const folder = ::mkdtemp(pattern);

    for (int i = 0; i < 50; ++i)
        write(folder / ("p" + std::to_string(i) + ".qw-preset.xml"), preset(i));
    write(folder / "big.qw-preset.xml", std::string(10u << 20, ' '));
    std::string deep;
    for (int i = 0; i < 330000; ++i)
        deep += "<a>";
    write(folder / "deep.qw-preset.xml", deep);
    std::string bomb = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c)
        bomb += std::string("<!ENTITY ") + c + " \"" + [&] { std::string r; for (int k = 0; k < 10; ++k) r += std::string("&") + char(c - 1) + ";"; return r; }() + "\">";
    write(folder / "bomb.qw-preset.xml", bomb + "]><r product=\"Aloft\" name=\"&j;\"/>");
    ::mkfifo((folder / "fifo.qw-preset.xml").c_str(), 0600);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.qw-preset.xml");
    std::filesystem::create_symlink(folder / "l2.qw-preset.xml", folder / "l1.qw-preset.xml");
    std::filesystem::create_symlink(folder / "l1.qw-preset.xml", folder / "l2.qw-preset.xml");

    qw::core::PresetCatalogue catalogue;
    catalogue.factoryNames = { "Chaos" };
    catalogue.factoryCategories = { "Grain" };
    catalogue.stateGroup = [](juce::MemoryBlock const& block) { return juce::String(static_cast<int>(block.getSize())); };
    catalogue.folder = juce::File(juce::String(folder.string()));
    catalogue.product = "Aloft";

    for (auto _ : state)
    {
        catalogue.refresh();
        benchmark::DoNotOptimize(catalogue.entries.data());
    }
    state.counters["entries"] = static_cast<double>(catalogue.entries.size());

    std::filesystem::remove_all(folder);
}

}

BENCHMARK(refreshHostileFolder)->Unit(benchmark::kMillisecond);
