// Data files compiled into the program (tables, frame pictures), found by their file name.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

// The bytes of the embedded file with this name (for example "lab_forward.bin"); empty when absent.
std::span<const std::uint8_t> embeddedResource(std::string_view name);
