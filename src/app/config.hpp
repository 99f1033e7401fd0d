#pragma once

#include <framework/app_context.hpp>

namespace qv {

// The compiled-in application context: identity, the one window, the update feed, the
// embedded front end and the permission table. Every value is a constant of the program.
AppContext generate_context(const FrontendAssets& assets);

inline constexpr const char* kProductName = "Quorvane";
// The project version of the build (CMake's project version).
inline constexpr const char* kVersion = QV_VERSION;
inline constexpr const char* kIdentifier = "com.quorvane.app";

} // namespace qv
