/*
 * Maps the COM task allocator onto malloc, realloc and free, never requesting zero bytes.
 */
#include <cstdlib>
#include "objbase.h"

void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb == 0 ? 1 : cb); }
void* CoTaskMemRealloc(void* pv, std::size_t cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }
void CoTaskMemFree(void* pv) { std::free(pv); }
