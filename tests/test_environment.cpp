// Linked into every GoogleTest program: tests run without a display and
// without a sound card (Qt's offscreen platform, SDL's dummy audio driver)
// unless the caller or a test chose otherwise. ctest's ENVIRONMENT property
// cannot carry both for discovered tests: their property list is flattened.
#include <cstdlib>

namespace {

const bool kEnvironmentSet = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();

} // namespace
