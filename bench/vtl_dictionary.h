// The dictionary image of the database lumo71_db, as the benchmark program
// hands it to vtl_db_open.
#ifndef BENCH_VTL_DICTIONARY_H
#define BENCH_VTL_DICTIONARY_H

#include <cstdint>

constexpr int32_t LUMO71_DICTIONARY_LENGTH = 424;
// The image: static, LUMO71_DICTIONARY_LENGTH bytes.
const unsigned char* lumo71_dictionary();

#endif  // BENCH_VTL_DICTIONARY_H
