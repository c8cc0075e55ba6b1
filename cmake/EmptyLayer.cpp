// Placeholder translation unit of a layer that has no code yet.
namespace qw { [[maybe_unused]] static int const emptyLayer = 0; }
