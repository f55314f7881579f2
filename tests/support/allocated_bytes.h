// allocated_bytes.h - the disk space a file takes: its holes take none.
#ifndef TEST_SUPPORT_ALLOCATED_BYTES_H
#define TEST_SUPPORT_ALLOCATED_BYTES_H

#include <string>

// The bytes of disk the file takes; -1 when the system does not say.
long long allocated_bytes(const std::string& path);

#endif  // TEST_SUPPORT_ALLOCATED_BYTES_H
