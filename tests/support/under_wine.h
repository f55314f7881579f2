// under_wine.h - whether this Windows program runs under wine, whose
// emulation of a few file system calls falls short of Windows' own; a test
// that meets such a gap skips there with its reason.
#ifndef TEST_SUPPORT_UNDER_WINE_H
#define TEST_SUPPORT_UNDER_WINE_H

// False on every system but Windows.
bool running_under_wine();

#endif  // TEST_SUPPORT_UNDER_WINE_H
