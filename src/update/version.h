// What this build is: its release version and the platform words that name
// its release asset on the update server.
#pragma once

#include <string_view>

namespace corvane::update {

// The release version, fixed by the build ("1.0.0").
std::string_view Version();

// The operating system and processor family in the asset name, chosen when the
// executable is compiled so that a build only ever fetches its own kind.
inline constexpr std::string_view kPlatformOS = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view kPlatformArch = "arm64";
#elif defined(__arm__)
inline constexpr std::string_view kPlatformArch = "arm";
#elif defined(__x86_64__)
inline constexpr std::string_view kPlatformArch = "amd64";
#else
#error "no release asset name for this processor family"
#endif

}  // namespace corvane::update
