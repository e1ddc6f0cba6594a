// Running translated test programs: the executable's segments copied into EE
// memory, the test's own table selected, functions called by name.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/r5900.h"

// Test programs keep their stack and their argument block here.
enum : uint32_t { EE_TEST_STACK_TOP = 0x01F00000u, EE_TEST_IO = 0x01E00000u };

// build/samples/<name>
std::string ee_test_sample_path(const std::string &name);
// Clears EE memory and loads the executable's segments; false with err set on failure.
bool ee_test_load(const std::string &path, std::string &err);
// Selects the table for ee_call.
void ee_test_select(const EeFuncEntry *table, uint32_t count);
// EE address of the table row with that name, 0 when there is none.
uint32_t ee_test_find(const char *name);
// A fresh context with a stack, running the function with a0 = arg.
void ee_test_call(EeCpu &ctx, uint32_t addr, uint32_t arg);
// Copies between host buffers and EE memory.
void ee_test_write(uint32_t addr, const void *src, uint32_t n);
void ee_test_read(uint32_t addr, void *dst, uint32_t n);
