// <windows.h> as the Windows backend wants it: Windows 10's declarations (the
// calls a newer Windows lacks are looked up at run time), no min/max macros.
// Include after os/os.h, whose constant names <windows.h> defines as macros.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h must come first.
#include <shellapi.h>
