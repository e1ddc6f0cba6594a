// EE memory allocation (the memory itself is declared in runtime.h).
#pragma once

// Allocates and clears ee_ram once at start-up; clears it again when called later.
void ee_ram_alloc();
