#include "under_wine.h"

#if defined(_WIN32)
#include <windows.h>
#endif

bool running_under_wine() {
#if defined(_WIN32)
    // wine's ntdll has entry points of its own that Windows' has not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
