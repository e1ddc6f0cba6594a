// Digests of the executable a table was made from: FNV-1a 64, which the game
// program compares at start-up, and SHA-1, which the installer checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint64_t fnv1a64(const std::vector<uint8_t> &data);
// 40 lower-case hexadecimal digits.
std::string sha1_hex(const std::vector<uint8_t> &data);
