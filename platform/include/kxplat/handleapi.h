// Kernel-object handles (files, mutexes, semaphores, devices) share one table per process.
#pragma once

#include "types.h"

KXPLAT_API BOOL CloseHandle(HANDLE handle);
