// A library that exports what the host library must not: the export check's
// own test (HostLibrary.ExportCheckCatchesLeaks) runs the check on it.
namespace juce
{
int leakedJuceFunction (int x) { return x + 1; }
} // namespace juce

namespace tessivar
{
int apiFunction (int x) { return x * 2; }

struct Object
{
    struct Impl
    {
        static int leakedImplFunction (int x);
    };
};
int Object::Impl::leakedImplFunction (int x) { return x * 3; }
namespace detail
{
int leakedDetailFunction (int x) { return x - 1; }
} // namespace detail
} // namespace tessivar
