// Reading a dump (vtl dump --format csv or json) back: the records in the
// order the dump lists them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vtl.h"

// Reads the whole of `in` as a dump in `format` ("csv" or "json").  False,
// with *error set to "line N: what is wrong", when it is not one.  The
// dump's page and slot are checked as numbers and then left: a new
// database places records in its own order.
bool read_dump(std::FILE* in, const std::string& format, std::vector<vtl_simple_record>* records,
               std::string* error);
