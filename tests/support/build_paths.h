// Where the build put the station's program and where its sources are. They
// come from one small generated file, so no other test source names a
// clone's folders (compiler caches stay shared between clones).
#pragma once

namespace tvl::test {
extern const char* const kStationBinary;
extern const char* const kSourceDir;
}  // namespace tvl::test
