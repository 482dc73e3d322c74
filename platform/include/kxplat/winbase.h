// Local memory (the blocks that platform calls hand back for LocalFree) and the
// file operations that live beside it.
#pragma once

#include "fileapi.h"
#include "synchapi.h"

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

// Every block is fixed: the handle is the block's address (LMEM_MOVEABLE is accepted as fixed).
KXPLAT_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success (and for a null block); the block itself with the last error on failure.
KXPLAT_API HLOCAL LocalFree(HLOCAL mem);
KXPLAT_API SIZE_T LocalSize(HLOCAL mem);

// Renames a file or folder; fails with ERROR_ALREADY_EXISTS when the target exists.
KXPLAT_API BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
