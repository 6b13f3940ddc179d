#pragma once
// A sanitizer build runs several times slower than the release build: bounds
// on how long something may take stretch by this factor there.
namespace tvltest {
#ifdef __SANITIZE_ADDRESS__
inline constexpr int kSlowBuild = 4;
#else
inline constexpr int kSlowBuild = 1;
#endif
}  // namespace tvltest
