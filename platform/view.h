// What both host halves of the platform share about names in the view; platform/ only.
#pragma once

#include <string_view>

// The view's order of the names of one directory: ASCII letters folded to lower case, raw bytes
// breaking ties.
bool ViewOrder(std::string_view a, std::string_view b);
