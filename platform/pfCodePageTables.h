#pragma once
// Character tables of the single-byte code pages, shared by both platform
// implementations so that conversions give the same bytes everywhere.
namespace pf {
extern const char16_t kUpperHalf866[128];
extern const char16_t kUpperHalf1251[128];
extern const char16_t kUpperHalf1252[128];
}  // namespace pf
