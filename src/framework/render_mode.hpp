#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// Whether the window will be drawn without a GPU (Mesa's software rasteriser). There every
// animation frame composites the whole window on the CPU, so infinite animations cost whole
// cores at rest; the window then asks for reduced motion.
//
// QUORVANE_GPU=0 or 1 decides outright. Otherwise: software when LIBGL_ALWAYS_SOFTWARE or
// WEBKIT_DISABLE_COMPOSITING_MODE is set (not "0"), or when no DRM render node under `dri`
// can be opened for reading and writing (no GPU device, or none this user may use).
bool software_rendering(const std::function<std::optional<std::string>(const char*)>& env,
                        const std::filesystem::path& dri = "/dev/dri");

// The same, from the process environment.
bool software_rendering();

} // namespace qv
