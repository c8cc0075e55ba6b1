#include "plugin/processor/AloftEditorFactory.h"

#include <atomic>

namespace qw::strata {
namespace {

// Constant-initialised, so the entry may install from its own static
// initialiser whatever the order in which the program's units start.
constinit std::atomic<AloftEditorFactory const*> installedEditorFactory { nullptr };

}

void installAloftEditorFactory(AloftEditorFactory const& factory) noexcept
{
    installedEditorFactory.store(&factory, std::memory_order_release);
}

AloftEditorFactory const* installedAloftEditorFactory() noexcept
{
    return installedEditorFactory.load(std::memory_order_acquire);
}

}
