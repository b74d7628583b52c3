// Placeholder so the library exists before its first module lands.
namespace mirn::audio {}
