#!/bin/sh
# Runs a Windows program under wine for ctest and the build's test
# discovery (the emulator of cmake/mingw-i686.cmake), in the prefix that
# WINEPREFIX names.  A wine server ends three seconds after its last
# client, and a program that starts while it is ending fails ("recvmsg:
# Connection reset by peer"); between tests there are such pauses.  So the
# server is started first to stay up for five minutes after its last
# client: while one runs, this start does nothing.
"${VTL_WINESERVER:-wineserver}" -p300 </dev/null >/dev/null 2>&1
exec "${VTL_WINE:-wine}" "$@"
